// Writes the embedded asset table of the front end's output folder as a C++ source.
//
//   uvy-asset-table <folder> <output.cpp> <function name>

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/asset-table/asset_table.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: uvy-asset-table <folder> <output.cpp> <function name>\n");
    return 2;
  }
  auto assets = uvy::tools::asset_table::collect_assets(argv[1]);
  if (!assets) {
    std::fprintf(stderr, "uvy-asset-table: %s\n", assets.error().c_str());
    return 1;
  }
  std::string source = uvy::tools::asset_table::emit_source(*assets, argv[3]);
  // Written beside and renamed, so that a failed run leaves no half-written source.
  std::string temporary = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::fprintf(stderr, "uvy-asset-table: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "uvy-asset-table: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
