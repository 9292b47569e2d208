#pragma once
// Follows a paged listing to its end. Every AWS listing the product reads works alike: a request
// carries the token of the page it wants (empty for the first), and the answer carries its items
// and the token of the next page (empty, or marked not truncated, on the last). The listing's own
// call adapts one page to `Page`; `allPages` chains them and refuses a service that hands back the
// token it was just given, which would otherwise loop for ever.
//
//   return allPages<DistributionSummary>("CloudFront ListDistributions", "marker",
//       [&](const std::string& marker) -> Result<Page<DistributionSummary>> {
//         VORLIS_ASSIGN(auto out, ListDistributions(ctx, {.Marker = marker}));
//         return Page<DistributionSummary>{std::move(out.Items), out.IsTruncated ? out.NextMarker : ""};
//       });

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/quote.hpp"

namespace vorlis::aws {

template <class Item>
struct Page {
  std::vector<Item> items;
  // The token of the following page; empty on the last page.
  std::string next;
};

// `fetch(token)` returns Result<Page<Item>> for the page `token` names. `listing` names the
// operation and `tokenName` its token in the error of a repeated token.
template <class Item, class Fetch>
Result<std::vector<Item>> allPages(std::string_view listing, std::string_view tokenName, Fetch&& fetch) {
  std::vector<Item> all;
  std::string token;
  while (true) {
    Result<Page<Item>> page = fetch(std::as_const(token));
    if (!page) return fail(page.error());
    std::move(page->items.begin(), page->items.end(), std::back_inserter(all));
    if (page->next.empty()) return all;
    if (page->next == token)
      return fail("{}: the service repeated {} {}", listing, tokenName, quote(page->next));
    token = std::move(page->next);
  }
}

}  // namespace vorlis::aws
