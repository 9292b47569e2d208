/*
 * Holds the JavaScript that is evaluated into a heap before the function's own code, as one
 * immediately called function whose helpers stay private to it. It adds missing built-in methods,
 * then a console, then require with its querystring and crypto modules. Two names link it to the
 * engine: console.log appends to the array behind the global __logs, which the engine encodes
 * after the handler returns, and the native __hash must be registered beforehand, since the script
 * keeps it in a closure and deletes the global. Function code then reaches hashing through
 * require('crypto').
 */
#include "awsemu/function_runner/prelude.hpp"

namespace awsemu::js {

// The view points at a string literal, so it stays valid for the whole process. In the script,
// define leaves existing methods alone and adds non-enumerable ones, so for-in over an array does
// not list them. Padding repeats the filler and cuts it: '7'.padStart(4, 'ab') gives 'aba7'.
// querystring.parse turns 'a=1&a=2&b' into a: ['1', '2'] and b: '', and replaces plus signs before
// decoding, so %2B stays a plus. Logging stops after 100 entries. A digester only gathers text in
// update; the native call happens in digest, with a null key for a plain hash.
std::string_view preludeSource() {
  return R"JS(
(function (global) {
  function define(target, name, value) {
    if (typeof target[name] === 'undefined') {
      Object.defineProperty(target, name, {value: value, writable: true, configurable: true, enumerable: false});
    }
  }
  function sameValueZero(a, b) { return a === b || (a !== a && b !== b); }
  define(Array.prototype, 'includes', function (item, from) {
    var n = this.length >>> 0, i = from ? Number(from) : 0;
    if (i < 0) i = Math.max(n + i, 0);
    for (; i < n; i++) if (sameValueZero(this[i], item)) return true;
    return false;
  });
  define(Array.prototype, 'find', function (fn, self) {
    for (var i = 0; i < (this.length >>> 0); i++) if (fn.call(self, this[i], i, this)) return this[i];
    return undefined;
  });
  define(Array.prototype, 'findIndex', function (fn, self) {
    for (var i = 0; i < (this.length >>> 0); i++) if (fn.call(self, this[i], i, this)) return i;
    return -1;
  });
  define(Array.prototype, 'fill', function (value, start, end) {
    var n = this.length >>> 0, s = start === undefined ? 0 : Number(start), e = end === undefined ? n : Number(end);
    if (s < 0) s = Math.max(n + s, 0);
    if (e < 0) e = Math.max(n + e, 0);
    for (var i = s; i < Math.min(e, n); i++) this[i] = value;
    return this;
  });
  define(Array, 'from', function (source, fn, self) {
    var out = [], n = source == null ? 0 : (source.length >>> 0);
    for (var i = 0; i < n; i++) out.push(fn ? fn.call(self, source[i], i) : source[i]);
    return out;
  });
  define(Array, 'of', function () { return Array.prototype.slice.call(arguments); });
  function pad(text, length, filler, atStart) {
    var s = String(text), f = filler === undefined ? ' ' : String(filler), n = length >>> 0;
    if (n <= s.length || f === '') return s;
    var fill = '';
    while (fill.length < n - s.length) fill += f;
    fill = fill.slice(0, n - s.length);
    return atStart ? fill + s : s + fill;
  }
  define(String.prototype, 'padStart', function (n, f) { return pad(this, n, f, true); });
  define(String.prototype, 'padEnd', function (n, f) { return pad(this, n, f, false); });
  define(String.prototype, 'trimStart', function () { return String(this).replace(/^\s+/, ''); });
  define(String.prototype, 'trimEnd', function () { return String(this).replace(/\s+$/, ''); });
  define(Object, 'entries', function (o) { return Object.keys(o).map(function (k) { return [k, o[k]]; }); });
  define(Object, 'values', function (o) { return Object.keys(o).map(function (k) { return o[k]; }); });

  var logs = [];
  global.__logs = logs;
  global.console = {
    log: function () {
      if (logs.length < 100) logs.push(Array.prototype.map.call(arguments, function (a) {
        return typeof a === 'object' ? JSON.stringify(a) : String(a);
      }).join(' '));
    }
  };

  var hash = global.__hash;
  delete global.__hash;
  function digester(algorithm, key) {
    var algo = String(algorithm).toLowerCase(), data = '';
    if (algo !== 'md5' && algo !== 'sha1' && algo !== 'sha256') throw new Error('unsupported hash algorithm ' + algorithm);
    return {
      update: function (chunk) { data += String(chunk); return this; },
      digest: function (encoding) { return hash(algo, key === undefined ? null : String(key), data, encoding || ''); }
    };
  }
  var modules = {
    querystring: {
      escape: function (s) { return encodeURIComponent(s); },
      unescape: function (s) { try { return decodeURIComponent(s); } catch (e) { return s; } },
      parse: function (text, sep, eq) {
        var out = {}, s = sep || '&', e = eq || '=';
        if (!text) return out;
        String(text).split(s).forEach(function (pair) {
          if (pair === '') return;
          var at = pair.indexOf(e), k = at < 0 ? pair : pair.slice(0, at), v = at < 0 ? '' : pair.slice(at + e.length);
          k = modules.querystring.unescape(k.replace(/\+/g, ' '));
          v = modules.querystring.unescape(v.replace(/\+/g, ' '));
          if (Object.prototype.hasOwnProperty.call(out, k)) {
            if (Object.prototype.toString.call(out[k]) === '[object Array]') out[k].push(v); else out[k] = [out[k], v];
          } else out[k] = v;
        });
        return out;
      },
      stringify: function (obj, sep, eq) {
        var s = sep || '&', e = eq || '=', parts = [];
        Object.keys(obj || {}).forEach(function (k) {
          var v = obj[k], values = Object.prototype.toString.call(v) === '[object Array]' ? v : [v];
          values.forEach(function (x) { parts.push(encodeURIComponent(k) + e + encodeURIComponent(x === undefined || x === null ? '' : x)); });
        });
        return parts.join(s);
      }
    },
    crypto: {
      createHash: function (algorithm) { return digester(algorithm); },
      createHmac: function (algorithm, key) { return digester(algorithm, key); }
    }
  };
  global.require = function (name) {
    if (!Object.prototype.hasOwnProperty.call(modules, name)) throw new Error('Cannot find module ' + name);
    return modules[name];
  };
})(this);
)JS";
}

}  // namespace awsemu::js
