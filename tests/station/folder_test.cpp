// The program's own folder, where the board logs and the settings live.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "station/folder.h"

namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram)
{
    // The override is shared by the whole process, so one left set by an earlier test would be
    // answered here instead of the real folder.
    station::SetProgramFolderOverride(std::string());
    int err = -1;
    const std::string folder = station::ProgramFolder(&err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    struct stat st;
    // Joining with '/' relies on the folder having no trailing slash; the stat succeeds only where
    // an entry with the running program's name exists.
    EXPECT_EQ(::stat((folder + '/' + program_invocation_short_name).c_str(), &st), 0) << folder;
}

TEST(ProgramFolder, OverrideReplacesItUntilCleared)
{
    const std::string real = station::ProgramFolder();
    station::SetProgramFolderOverride("/tmp/qdx-folder/");
    EXPECT_EQ(station::ProgramFolder(), "/tmp/qdx-folder");
    // The root keeps its slash, though "/tmp/qdx-folder/" above loses its own: stripped, it would
    // be the empty string, which clears the override.
    station::SetProgramFolderOverride("/");
    EXPECT_EQ(station::ProgramFolder(), "/");
    station::SetProgramFolderOverride(std::string());
    EXPECT_EQ(station::ProgramFolder(), real);
}

TEST(StationFolder, IsTheProgramFolderOnLinux)
{
    // The Windows installer's file changes nothing here: the installed
    // programs' "data" is a link the package makes.
    char dir[] = "/tmp/qdx-station-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string marker = std::string(dir) + '/' + station::kInstalledMarker;
    // The order matters: the marker made in the second pass stays until the unlink at the end, so
    // only the first pass runs without it.
    for (bool installed : {false, true}) {
        if (installed)
            std::fclose(std::fopen(marker.c_str(), "w"));
        station::SetProgramFolderOverride(dir);
        int err = -1;
        EXPECT_EQ(station::StationFolder(&err), dir) << installed;
        EXPECT_EQ(err, 0);
    }
    station::SetProgramFolderOverride(std::string());
    EXPECT_EQ(station::StationFolder(), station::ProgramFolder());
    ::unlink(marker.c_str());
    ::rmdir(dir);
}

} // namespace
