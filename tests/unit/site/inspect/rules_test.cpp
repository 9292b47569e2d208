// The pure rules of inspection and the plan: when two function-association lists are the same, and the
// order of content lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/inspect/inspector.hpp"

namespace vorlis::site {
namespace {

using Associations = std::vector<aws::cloudfront::FunctionAssociation>;

// Two lists are equal when they hold the same pairs of function and event type, each the same
// number of times. The {route} against {route, route} row would pass a comparison that checked
// membership alone.
TEST(RoutingFunctionAssociations, EqualInAnyOrderWithDuplicatesCounted) {
  const aws::cloudfront::FunctionAssociation route{"arn:f:route", "viewer-request"};
  const aws::cloudfront::FunctionAssociation headers{"arn:f:headers", "viewer-response"};
  const struct {
    Associations a, b;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{route, headers}, {headers, route}, true},
      {{route}, {route, route}, false},
      {{route, route}, {route, route}, true},
      {{route}, {{"arn:f:route", "viewer-response"}}, false},
      {{route}, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routingFunctionAssociationsEqual(c.a, c.b), c.equal);
}

TEST(ContentChanges, OrderedByKeyThenAction) {
  // Both sort keys are needed to get the expected order. Sorting by action first would put "delete
  // b.html" ahead of "upload a.html"; sorting by key alone could leave the two a.html rows as they
  // stand here, upload before delete.
  std::vector<SyncChange> changes = {
      {"delete", "b.html", 3}, {"upload", "a.html", 1}, {"update", "c.css", 2}, {"delete", "a.html", 4}};
  sortContentChanges(changes);
  EXPECT_EQ(changes, (std::vector<SyncChange>{{"delete", "a.html", 4},
                                              {"upload", "a.html", 1},
                                              {"delete", "b.html", 3},
                                              {"update", "c.css", 2}}));
}

}  // namespace
}  // namespace vorlis::site
