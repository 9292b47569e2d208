/*
 * Checks that errors keep their text, identity and payload when wrapped, formatted into others or
 * joined, and that Results pass failures upwards. is() looks for one particular error inside
 * another, and as<T>() for a payload of type T. half, quarter and checkEven are small functions
 * that chain the propagation macros.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace vorlis {
namespace {

const Error ErrSentinel("sentinel happened");

struct HttpStatus {
  int code;
};

TEST(Error, WrapKeepsTextAndIdentityThroughAnyDepth) {
  Error inner = wrap("read marker", ErrSentinel);
  Error outer = wrap("deploy", wrap("ensure bucket", inner));
  EXPECT_EQ(outer.message(), "deploy: ensure bucket: read marker: sentinel happened");
  EXPECT_TRUE(is(outer, ErrSentinel));
  EXPECT_TRUE(is(outer, inner));
  EXPECT_FALSE(is(outer, Error("sentinel happened")));  // same text, different error
  // The search goes from the outer error inwards, not back.
  EXPECT_FALSE(is(inner, outer));
}

TEST(Error, FormattedCauseMayStandAnywhere) {
  Error detail("unexpected token");
  Error err = errorf("{}: decode JSON: {}", ErrSentinel, detail);
  EXPECT_EQ(err.message(), "sentinel happened: decode JSON: unexpected token");
  EXPECT_TRUE(is(err, ErrSentinel));
  EXPECT_TRUE(is(err, detail));
  EXPECT_FALSE(is(errorf("plain {}", 3), ErrSentinel));
}

TEST(Error, PayloadIsFoundThroughWrappingAndJoin) {
  Error api = Error::withPayload("NoSuchKey: not found", HttpStatus{404});
  Error wrapped = wrap("get object", wrap("read release", api));
  ASSERT_NE(as<HttpStatus>(wrapped), nullptr);
  EXPECT_EQ(as<HttpStatus>(wrapped)->code, 404);
  // A payload of another type, or none, gives null.
  EXPECT_EQ(as<int>(wrapped), nullptr);
  EXPECT_EQ(as<HttpStatus>(ErrSentinel), nullptr);

  // join puts each message on a line of its own, and both branches stay searchable.
  Error joined = join(wrap("delete probe", ErrSentinel), wrapped);
  EXPECT_EQ(joined.message(),
            "delete probe: sentinel happened\nget object: read release: NoSuchKey: not found");
  EXPECT_TRUE(is(joined, ErrSentinel));
  ASSERT_NE(as<HttpStatus>(joined), nullptr);
}

Result<int> half(int v) {
  if (v % 2 != 0) return fail("odd value {}", v);
  return v / 2;
}

Result<int> quarter(int v) {
  VORLIS_ASSIGN(int h, half(v));
  // A failure returns from quarter at once: for 6, h is 3 here, and this second call ends it with
  // "odd value 3".
  VORLIS_ASSIGN(int q, half(h));
  return q;
}

Status checkEven(int v) {
  // The halved value is dropped; the error alone matters.
  VORLIS_TRY(half(v));
  return {};
}

TEST(Error, ResultPropagationMacros) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "odd value 3");
  EXPECT_TRUE(checkEven(4).has_value());
  EXPECT_EQ(checkEven(5).error().message(), "odd value 5");
}

}  // namespace
}  // namespace vorlis
