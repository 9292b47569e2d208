// Marks the link of the current section and shows when the page was rendered in the browser.
(function () {
  var path = window.location.pathname;
  var links = document.querySelectorAll("nav a");
  for (var i = 0; i < links.length; i++) {
    var href = links[i].getAttribute("href");
    if (href === path || (href !== "/" && path.indexOf(href) === 0)) {
      links[i].setAttribute("aria-current", "page");
    }
  }
  var servedAt = document.getElementById("served-at");
  if (servedAt) servedAt.textContent = "Rendered " + new Date().toISOString() + ".";
})();
