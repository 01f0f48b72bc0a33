/*
** Shared set-up of the engine tests: a fresh temporary directory that is the
** current directory and the report directory, a request with the default key
** titles, a job the runs work in (so that a test may look at it after a
** run), and helpers to build inputs byte by byte.
*/
#ifndef TOVEL_TESTS_ENGINE_FIXTURE_H
#define TOVEL_TESTS_ENGINE_FIXTURE_H

#include "engine/run_sort.h"
#include "engine/seams.h"
#include "engine/sort_job.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

/* Back to the engine's real clock and date. */
inline void UseRealEngineClock() {
    SetEngineTestTicks(nullptr, 0);
    SetEngineTestDate(nullptr);
}

/* Refuses the input's map (refuse true) for as long as it lives, even when
** a test stops early. */
struct InputMapsRefused {
    explicit InputMapsRefused(bool refuse) { RefuseInputMaps(refuse); }
    ~InputMapsRefused() { RefuseInputMaps(false); }
};

inline KeySpec Key(int position, int length, char type = 'c', char sequence = 'a') {
    KeySpec key;
    key.Position = position;
    key.Length = length;
    key.Type = type;
    key.Sequence = sequence;
    return key;
}

/* A request with the titles "Key 1:" to "Key 6:", as a new parameter set has. */
inline SortRequest DefaultRequest() {
    SortRequest request;
    for (int k = 0; k < MaxKeys; k++)
        snprintf(request.KeyTitles[k], KeyTitleSize, "Key %d:", k + 1);
    return request;
}

class EngineTest : public ::testing::Test, public TempDir {
  protected:
    std::filesystem::path OldCwd;
    /* The request of the next run; SetJob fills its job fields. */
    SortRequest Request = DefaultRequest();
    /* The job the runs work in, and the outcome of the last run with its
    ** messages. */
    std::unique_ptr<SortJob> JobHolder{new SortJob()};
    SortJob &Job = *JobHolder;
    SortOutcome Outcome;
    std::string Messages;

    void SetUp() override {
        Make("tovel-engine");
        if (HasFatalFailure())
            return;
        OldCwd = std::filesystem::current_path();
        std::filesystem::current_path(Dir);
        FailEngineAllocation(0);
        Request.ReportDirectory = Dir.string();
        UseRealEngineClock();
    }

    void TearDown() override {
        FailEngineAllocation(0);
        UseRealEngineClock();
        if (!OldCwd.empty())
            std::filesystem::current_path(OldCwd);
        Remove();
    }

    /* Set the job of the request. Paths are used as given. */
    void SetJob(const std::string &input, const std::string &output, int recordLength,
                std::initializer_list<KeySpec> keys, int statistics = 0) {
        Request.InputPath = input;
        Request.OutputPath = output;
        Request.RecordLength = recordLength;
        Request.Statistics = statistics == 1;
        for (int k = 0; k < MaxKeys; k++)
            Request.Keys[k] = Key(0, 0, ' ', ' ');
        int k = 0;
        for (const KeySpec &key : keys)
            Request.Keys[k++] = key;
        Request.KeyCount = k;
    }

    /* Run the request with this engine in Job: 0 when it sorted, else 1. */
    int RunWith(const SortEngine &engine) {
        Outcome = RunSortWith(engine, Request, Job);
        Messages = Outcome.Messages;
        return Outcome.Status == SortStatus::Sorted ? 0 : 1;
    }

    /* Run the request with the program's engine. */
    int Run() { return RunWith(FastEngine); }

    /* The report was asked for and could not be written whole. */
    bool ReportNotWritten() const { return Outcome.ReportWanted && !Outcome.ReportWritten; }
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
