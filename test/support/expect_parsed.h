// One row of a reference-parsing table checked against what the parser gave.
#pragma once

#include <gtest/gtest.h>

#include "util/result.h"

namespace vantle {

// The row's `ref` when it has one, else its `error`; `text` names the row.
template <class Ref, class Case> void expect_parsed(const Result<Ref>& got, const Case& c) {
  if (c.ref) {
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, *c.ref) << c.text;
  } else {
    ASSERT_FALSE(got) << c.text << " parsed as " << got->text();
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

} // namespace vantle
