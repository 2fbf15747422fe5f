// How the fake GitHub answers from its scenario; see fake_github.h for the
// scenario's shape. Pure functions, kept apart from the HTTP server.
#pragma once

#include <string>

#include "util/json.h"

namespace vantle::test {

struct FakeAnswer {
  int status = 200;
  std::string body;
};

// The answer to a POST /graphql with this request body.
FakeAnswer answer_graphql(const Json& scenario, const std::string& request_body);

// The answer to a GET of this path (without its query).
FakeAnswer answer_rest(const Json& scenario, const std::string& path);

} // namespace vantle::test
