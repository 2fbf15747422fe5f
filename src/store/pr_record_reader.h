// A reader of PR record texts that fills the record as it goes, without a
// document in between: the commands read a thousand records per listing.
#pragma once

#include <optional>
#include <string_view>

#include "store/pr_record.h"

namespace vantle {

// Reads a record text with exactly the acceptance of the document-based
// reader (parse_pr_record_document): the same syntax (strict JSON, no NUL,
// no repeated member name at any depth, UTF-8 strings, at most 512 levels),
// the same typed members and the same record from every text either accepts.
std::optional<PrRecord> read_pr_record_text(std::string_view text);
// The same read into `out`, whatever it held before: a listing reads every
// record into one, whose memory is reused. Returns whether the text was
// accepted; a refused text leaves `out` partly read.
bool read_pr_record_text(std::string_view text, PrRecord& out);

} // namespace vantle
