// Where the programs find their language files and program settings: beside the program
// in a build tree only, else relative to the program's folder in the install layout, so
// an unpacked package finds its own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/ProgramPaths.h"

namespace {

namespace fs = std::filesystem;

class ScratchTree {
public:
    ScratchTree() {
        char pattern[] = "/tmp/calyx-paths-XXXXXX";
        root_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~ScratchTree() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    // `absolute` is an install path such as /usr/bin; the tree holds it under its root.
    std::string Path(const std::string& absolute) const { return root_ + absolute; }
    void Write(const std::string& absolute, const std::string& text = "x\n") const {
        fs::create_directories(fs::path(Path(absolute)).parent_path());
        std::ofstream(Path(absolute)) << text;
    }
    bool Valid() const { return !root_.empty(); }

private:
    std::string root_;
};

TEST(ProgramPaths, BuildTreeKeepsEverythingBesideTheProgram) {
    ScratchTree tree;
    ASSERT_TRUE(tree.Valid());
    tree.Write("/build/bin/calyx-build-tree");
    const ProgramPaths paths = FindProgramPaths(tree.Path("/build/bin"));
    EXPECT_TRUE(paths.buildTree);
    EXPECT_EQ(paths.dataDir, tree.Path("/build/bin"));
    EXPECT_EQ(paths.settingsFile, tree.Path("/build/bin/calyx-settings.ini"));
}

// The install layout of this build (GNUInstallDirs), laid out under a scratch root as
// `dpkg-deb -x` or DESTDIR would: the lookup must land on the tree's own files.
TEST(ProgramPaths, InstalledProgramFindsTheInstallTreeRelativeToItself) {
    ScratchTree tree;
    ASSERT_TRUE(tree.Valid());
    tree.Write(CALYX_INSTALL_DATADIR "/calyx/Language/English.ini");
    tree.Write(CALYX_INSTALL_SETTINGS_DIR "/calyx-settings.ini");
    // Left behind or planted beside the program: never read outside a build tree.
    tree.Write(CALYX_INSTALL_BINDIR "/calyx-settings.ini");
    tree.Write(CALYX_INSTALL_BINDIR "/Language/English.ini");

    const ProgramPaths paths = FindProgramPaths(tree.Path(CALYX_INSTALL_BINDIR));
    EXPECT_FALSE(paths.buildTree);
    EXPECT_EQ(paths.dataDir, tree.Path(CALYX_INSTALL_DATADIR "/calyx"));
    EXPECT_EQ(paths.settingsFile, tree.Path(CALYX_INSTALL_SETTINGS_DIR "/calyx-settings.ini"));
    EXPECT_TRUE(fs::is_regular_file(paths.dataDir + "/Language/English.ini"));
    EXPECT_TRUE(fs::is_regular_file(paths.settingsFile));
}

// A marker that is a folder (or anything but a file) does not make a build tree.
TEST(ProgramPaths, OnlyAFileMarksABuildTree) {
    ScratchTree tree;
    ASSERT_TRUE(tree.Valid());
    fs::create_directories(tree.Path("/opt/bin/calyx-build-tree"));
    EXPECT_FALSE(FindProgramPaths(tree.Path("/opt/bin")).buildTree);
}

// Without a known program folder the working folder, which the user controls, is not
// taken for one: the installed files count.
TEST(ProgramPaths, AnUnknownFolderIsNeverTheWorkingFolder) {
    ScratchTree tree;
    ASSERT_TRUE(tree.Valid());
    tree.Write("/work/calyx-build-tree");
    tree.Write("/work/calyx-settings.ini");
    const fs::path saved = fs::current_path();
    fs::current_path(tree.Path("/work"));
    const ProgramPaths paths = FindProgramPaths("");
    fs::current_path(saved);
    EXPECT_FALSE(paths.buildTree);
    EXPECT_EQ(paths.settingsFile, CALYX_INSTALL_SETTINGS_DIR "/calyx-settings.ini");
    EXPECT_EQ(paths.dataDir, CALYX_INSTALL_DATADIR "/calyx");
}

// The real calyx-sim of this build tree reads the settings file beside it.
TEST(ProgramPaths, RunningProgramInTheBuildTree) {
    const ProgramPaths paths = FindProgramPaths(fs::path(CALYX_SIM_PROGRAM).parent_path());
    EXPECT_TRUE(paths.buildTree);
    EXPECT_TRUE(fs::is_regular_file(paths.settingsFile));
}

}  // namespace
