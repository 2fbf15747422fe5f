// `vantle start` and `vantle stop`: the daemon in the background where no
// service manager runs it, and a daemon without a token that recovers as
// soon as gh hands one out.
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp.h"
#include "support/world.h"

namespace vantle::test {
namespace {

// Every test of this binary sees a service manager that answers unless it
// says otherwise.
const bool k_manager = (pretend_service_manager(), true);

} // namespace
} // namespace vantle::test
