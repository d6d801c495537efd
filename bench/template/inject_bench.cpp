// The benchmark's side of the injection: the program's own code over the embedded archive.
//   template_bench --write-archive FILE   writes the embedded archive out (for the peer, unzip)
//   template_bench --inject DIR           injects it into DIR, then prints "peak-rss-kib N"
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/text.h"
#include "template/inject.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: template_bench --write-archive FILE | --inject DIR\n");
    return 2;
  }
  const auto archive = tw::embedded::templateArchive();
  if (std::strcmp(argv[1], "--write-archive") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    return out ? 0 : 1;
  }
  if (std::strcmp(argv[1], "--inject") != 0) return 2;
  if (auto err = tw::injectTemplate(archive, argv[2])) {
    std::fprintf(stderr, "%s\n", err->message.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak-rss-kib %ld\n", usage.ru_maxrss);
  return 0;
}
