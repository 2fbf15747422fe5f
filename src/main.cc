#include <string>
#include <vector>

#include "cli/cli.h"
#include "util/change_watch.h"
#include "util/io.h"

int main(int argc, char** argv) {
  vantle::FdOutput out(1);
  vantle::FdOutput err(2);
  vantle::SystemClock clock;
  vantle::StdinInput input;
  vantle::SystemChangeWatchSource changes;
  vantle::Io io{out, err, clock, input, &changes};
  return vantle::run(std::vector<std::string>(argv, argv + argc), io);
}
