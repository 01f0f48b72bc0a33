/*
** Shared set-up of the engine tests: a fresh temporary directory that is the
** current directory and LastDirectory, a cleared staging record with the
** default key titles, and helpers to build inputs byte by byte.
*/
#ifndef TOVEL_TESTS_ENGINE_FIXTURE_H
#define TOVEL_TESTS_ENGINE_FIXTURE_H

#include "app/process_state.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "engine/sort_job.h"
#include "common/sort_parameter_record.h"
#include "platform/test_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

inline KeySpec Key(int position, int length, char type = 'c', char sequence = 'a') {
    KeySpec key;
    key.Position = position;
    key.Length = length;
    key.Type = type;
    key.Sequence = sequence;
    return key;
}

class EngineTest : public ::testing::Test, public TempDir {
  protected:
    std::filesystem::path OldCwd;

    void SetUp() override {
        Make("tovel-engine");
        if (HasFatalFailure())
            return;
        OldCwd = std::filesystem::current_path();
        std::filesystem::current_path(Dir);
        ResetProcessState();
        memcpy(StagingRecord.Magic, RecordMagic, 4);
        SetDefaultKeyTitles();
        CopyText(LastDirectory, sizeof LastDirectory, Dir.c_str(), PathBufferSize);
        UseRealClock();
    }

    void TearDown() override {
        UseRealClock();
        if (!OldCwd.empty())
            std::filesystem::current_path(OldCwd);
        Remove();
    }

    /* Fill the staging record for one job. Paths are used as given. */
    void SetJob(const std::string &input, const std::string &output, int recordLength,
                std::initializer_list<KeySpec> keys, int statistics = 0) {
        CopyText(StagingRecord.InputPath, RecordPathSize, input.c_str(), RecordPathSize);
        CopyText(StagingRecord.OutputPath, RecordPathSize, output.c_str(), RecordPathSize);
        StagingRecord.RecordLength = recordLength;
        StagingRecord.StatisticsOn = statistics;
        for (int k = 0; k < MaxKeys; k++)
            StagingRecord.Keys[k] = Key(0, 0, ' ', ' ');
        int k = 0;
        for (const KeySpec &key : keys)
            StagingRecord.Keys[k++] = key;
        StagingRecord.KeyCount = k;
    }

    /* Run the job in the staging record as the callers do: ErrorText cleared first. */
    int Run() {
        ClearErrorText();
        return RunSort();
    }
};

/* The closing line of every failed run. */
inline const std::string Closing = "\n* * * ERRORS! - Sort Terminated * * *";

/* Records of fixed length from a list of texts, each padded with dots. */
inline std::string FixedRecords(const std::vector<std::string> &records, size_t length) {
    std::string all;
    for (std::string r : records) {
        r.resize(length, '.');
        all += r;
    }
    return all;
}

#endif
