// The layers' dependency check, run on small trees of its own: it must refuse an
// include that runs up a layer or sideways without a declared edge, and accept the
// same tree once the edge is declared or the exception is written down, and refuse a
// layer file whose patterns are not all folders.

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::test {
namespace {

const std::string layers = R"(# a small tree
layer base
  base: src/base/
layer subsystems
  settings: src/settings/
  library: src/library/ uses settings
layer application
  app: src/app/ src/cli/ entries src/main.cpp
)";

class LayerCheck : public ::testing::Test {
 protected:
  LayerCheck() {
    write_file(dir / "cmake/layers.txt", layers);
    write_file(dir / "src/base/text.hpp", "#pragma once\n");
    write_file(dir / "src/base/logging.cpp", "#include \"base/text.hpp\"\n");
    write_file(dir / "src/settings/store.hpp", "#include \"base/text.hpp\"\n");
    write_file(dir / "src/library/mod.cpp", "#include \"settings/store.hpp\"\n#include \"base/logging.hpp\"\n");
    write_file(dir / "src/base/logging.hpp", "#pragma once\n");
    write_file(dir / "src/app/app.cpp", "#include \"library/mod.hpp\"\n#include <vector>\n");
    write_file(dir / "src/library/mod.hpp", "#pragma once\n");
    write_file(dir / "src/main.cpp", "#include \"library/mod.hpp\"\n");
  }

  RunResult check() { return run({(test::build_dir() / "vorn_layer_check").string(), dir.path().string()}); }

  TempDir dir;
};

TEST_F(LayerCheck, AcceptsIncludesThatRunDownOrAlongDeclaredEdges) {
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("all along the layers"), std::string::npos) << r.out;
}

TEST_F(LayerCheck, RefusesAnIncludeOfAHigherLayer) {
  write_file(dir / "src/base/text.cpp", "#include \"base/text.hpp\"\n\n#include \"main.cpp\"\n");
  write_file(dir / "src/settings/store.cpp", "#include \"app/app.hpp\"\n");
  write_file(dir / "src/app/app.hpp", "#pragma once\n");
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("src/base/text.cpp:3: includes src/main.cpp of app (layer application) from base (layer base), "
                       "a higher layer"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("src/settings/store.cpp:1: includes src/app/app.hpp of app (layer application) from settings "
                       "(layer subsystems), a higher layer"),
            std::string::npos)
      << r.out;
}

TEST_F(LayerCheck, RefusesAnUndeclaredEdgeWithinALayerAndAcceptsItsException) {
  write_file(dir / "src/settings/store.cpp", "#include \"library/mod.hpp\"\n");
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("src/settings/store.cpp:1: includes src/library/mod.hpp of library (layer subsystems) from "
                       "settings (layer subsystems), which it does not declare it uses"),
            std::string::npos)
      << r.out;

  write_file(dir / "cmake/layer-exceptions.txt",
             "# one reason a line\nsrc/settings/store.cpp src/library/mod.hpp: the store reads the library's index\n");
  EXPECT_EQ(check().status, 0);
}

TEST_F(LayerCheck, AStaleExceptionAndAFileOfNoModuleAreReported) {
  write_file(dir / "cmake/layer-exceptions.txt", "src/library/mod.cpp src/settings/store.hpp: no longer needed\n");
  write_file(dir / "src/stray/thing.cpp", "\n");
  write_file(dir / "src/loose.cpp", "\n");
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("src/library/mod.cpp src/settings/store.hpp is allowed already or gone"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("src/stray/thing.cpp: belongs to no module"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/loose.cpp: belongs to no module"), std::string::npos) << r.out;
}

// A pattern names a folder, so that a path alone tells its module: a file name, a
// folder without its slash, src/ itself or a folder outside it is refused.
TEST_F(LayerCheck, RefusesAPatternThatIsNotAFolder) {
  for (std::string pattern : {"src/logging", "src/base", "src/", "lib/", "src/app.cpp"}) {
    write_file(dir / "cmake/layers.txt", "layer base\n  base: src/base/ " + pattern + "\n");
    auto r = check();
    EXPECT_EQ(r.status, 2) << pattern;
    EXPECT_NE(r.err.find("layers.txt:2: base's pattern \"" + pattern + "\" is not a folder under src/"),
              std::string::npos)
        << r.err;
  }
  write_file(dir / "cmake/layers.txt", layers);
  EXPECT_EQ(check().status, 0);
}

TEST_F(LayerCheck, UnreadableLayerFilesAreNotAPass) {
  write_file(dir / "cmake/layers.txt", "layer base\n  base src/base/\n");  // no colon after the module
  EXPECT_EQ(check().status, 2);
  write_file(dir / "cmake/layers.txt", layers);
  write_file(dir / "cmake/layer-exceptions.txt", "src/a.cpp src/b.hpp\n");  // no reason
  EXPECT_EQ(check().status, 2);
}

}  // namespace
}  // namespace vorn::test
