// From GitHub's answer for one pull request to the values the record keeps.
#pragma once

#include "github/client.h"
#include "store/pr_record.h"

namespace vantle {

// The twelve summary values of one PR node; never fails (missing or
// mistyped members fall back).
Summary summarize_pr(const PrNode& node);

} // namespace vantle
