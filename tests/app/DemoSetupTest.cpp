/*
 * Checks the demo start: PrepareDemoIni writes a settings file whose first load straightens the
 * page automatically and whose device section names the scene picture, and a later call changes
 * only the scene. FindDemoScene looks for the scene beside the program and in the share folder
 * next to its bin folder, preferring the one beside the program.
 */
#include "DemoSetup.h"
#include "settings/SystemParams.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(DemoSetup, FirstDemoStraightensThePageLaterStartsKeepTheChoice) {
    tsl::test::ScratchDir dir;
    const std::string ini = tsl::PrepareDemoIni(dir / "scene.jpg", dir.Path());
    ASSERT_EQ(ini, dir / "Tessalune/demo/Sys.ini");
    tsl::CSystemParams params;
    params.SetIniPath(ini);
    params.LoadSettings();
    EXPECT_EQ(params.cropMode, tsl::CropMode::Automatic);
    EXPECT_EQ(params.ReadKey("Device", "VirtualSource"), dir / "scene.jpg");

    // After the user turns cropping off and saves, a second PrepareDemoIni with another scene must
    // keep None and only repoint VirtualSource.
    params.cropMode = tsl::CropMode::None;
    params.SaveSettings();
    ASSERT_EQ(tsl::PrepareDemoIni(dir / "moved.jpg", dir.Path()), ini);
    tsl::CSystemParams again;
    again.SetIniPath(ini);
    again.LoadSettings();
    EXPECT_EQ(again.cropMode, tsl::CropMode::None);
    EXPECT_EQ(again.ReadKey("Device", "VirtualSource"), dir / "moved.jpg");
}

TEST(DemoSetup, SceneIsFoundBesideTheProgramOrInItsShareFolder) {
    tsl::test::ScratchDir dir;
    ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1); // not an installed copy
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::create_directories(dir / "usr/share/tessalune");
    // With the share folder still empty nothing is found and an empty string comes back.
    EXPECT_EQ(tsl::FindDemoScene(dir / "usr/bin"), "");
    std::ofstream(dir / "usr/share/tessalune/demo-scene.jpg") << "x";
    EXPECT_EQ(tsl::FindDemoScene(dir / "usr/bin"), dir / "usr/share/tessalune/demo-scene.jpg");
    std::ofstream(dir / "usr/bin/demo-scene.jpg") << "x";
    EXPECT_EQ(tsl::FindDemoScene(dir / "usr/bin"), dir / "usr/bin/demo-scene.jpg");
}

} // namespace
