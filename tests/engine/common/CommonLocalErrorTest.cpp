// Errors of the common object: which errors end the process, the burst rule, errors raised while
// another one is handled, errors on worker threads and the developer commands.

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/Exception.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullRenderSystem.h"
#include "support/NullSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Shutting the whole engine down is not what these tests look at; the child process only notes
// that it happened, so the output shows whether a path ran it.
class ErrorCommon : public kaCommonLocal {
public:
	void Shutdown() override { std::fprintf(stderr, "[shutdown]\n"); }
};

// A session whose Stop raises another error, as a failing shutdown step would.
class FailingSession : public NullSession {
public:
	explicit FailingSession(bool fatal) : fatal(fatal) {}
	void Stop() override {
		if (fatal) {
			common->FatalError("second %s", "fatal");
		}
		common->Error("second %s", "error");
	}

private:
	bool fatal;
};

// A renderer whose window runs, as a client's does once it has started.
class RunningRenderSystem : public NullRenderSystem {
public:
	bool IsOpenGLRunning() const override { return true; }
};

// A session that notes what an error asks of it.
class NotingSession : public NullSession {
public:
	void Stop() override { noted += "stop;"; }
	void StartMenu(bool) override { noted += "menu;"; }
	std::string noted;
};

class CommonLocalErrorTest : public LibTest {
protected:
	void SetUp() override {
		// Start-up marks the main thread; these tests stand in for it.
		com_mainThreadId.store(std::this_thread::get_id());
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		kaCVar::RegisterStaticVars();
		local = std::make_unique<ErrorCommon>();
		savedCommon = common;
		common = local.get();
		savedSession = session;
	}
	void TearDown() override {
		common = savedCommon;
		session = savedSession;
	}

	std::string Captured(void (*work)(const kaCmdArgs &), const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		testing::internal::CaptureStdout();
		work(args);
		return testing::internal::GetCapturedStdout();
	}

	// For a death test's child: a captured stream's file would outlive the process that exits
	// inside the work, so the child's standard output goes nowhere instead.
	static void RunQuietly(void (*work)(const kaCmdArgs &), const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		if (std::freopen("/dev/null", "w", stdout) == nullptr) {
			return;
		}
		work(args);
	}

	ScopedConsoleSystems console;
	std::unique_ptr<ErrorCommon> local;
	kaCommon *savedCommon = nullptr;
	kaSession *savedSession = nullptr;
};

TEST_F(CommonLocalErrorTest, WithoutARendererEveryErrorIsFatal) {
	for (const char *copyFiles : {"0", "1"}) {
		cvarSystem->SetCVarString("fs_copyfiles", copyFiles);
		EXPECT_EXIT(local->Error("bad %s", "map"), testing::ExitedWithCode(1), "\\[shutdown\\]\nbad map\n$");
	}
	EXPECT_EXIT(local->FatalError("out of %s", "memory"), testing::ExitedWithCode(1), "\\[shutdown\\]\nout of memory\n$");
}

// With a running renderer an error drops: the session stops and shows its menu, the banner is
// printed and the error unwinds to the frame, leaving nothing in progress. Copying files, and
// every FatalError, still end the process.
TEST_F(CommonLocalErrorTest, WithARunningRendererAnErrorDropsToTheMenu) {
	RunningRenderSystem running;
	kaRenderSystem *const savedRenderSystem = renderSystem;
	renderSystem = &running;
	NotingSession noting;
	session = &noting;
	cvarSystem->SetCVarString("fs_copyfiles", "0");
	testing::internal::CaptureStdout();
	std::string thrown;
	try {
		local->Error("bad %s", "map");
	} catch (const kaException &e) {
		thrown = e.GetError();
	}
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(thrown, "bad map");
	EXPECT_EQ(noting.noted, "stop;menu;");
	EXPECT_NE(printed.find("********************\nERROR: bad map\n********************\n"), std::string::npos)
	    << printed;
	EXPECT_EQ(local->GetErrorEntered(), 0);
	EXPECT_STREQ(local->GetErrorMessage(), "bad map");

	cvarSystem->SetCVarString("fs_copyfiles", "1");
	EXPECT_EXIT(local->Error("bad %s", "copy"), testing::ExitedWithCode(1), "\\[shutdown\\]\nbad copy\n$");
	cvarSystem->SetCVarString("fs_copyfiles", "0");
	EXPECT_EXIT(local->FatalError("out of %s", "memory"), testing::ExitedWithCode(1), "\\[shutdown\\]\nout of memory\n$");
	renderSystem = savedRenderSystem;
}

TEST(ErrorBurstGuard, FourthErrorInABurstIsFatal) {
	struct burstCase_t {
		int times[6];
		int count;
		bool fatal[6];
	};
	const burstCase_t cases[] = {
		// The first starts the burst; the fourth that follows within 100 ms each is fatal.
		{{1000, 1050, 1100, 1150, 1200}, 5, {false, false, false, false, true}},
		// A gap of 100 ms or more starts over.
		{{1000, 1099, 1198, 1298, 1350, 1400}, 6, {false, false, false, false, false, false}},
		{{1000, 1010, 1020, 1030, 1040, 1050}, 6, {false, false, false, false, true, true}},
	};
	for (const burstCase_t &c : cases) {
		kaErrorBurstGuard guard;
		for (int i = 0; i < c.count; i++) {
			EXPECT_EQ(guard.Note(c.times[i]), c.fatal[i]) << "error at " << c.times[i];
		}
	}
}

TEST_F(CommonLocalErrorTest, ErrorDuringAFatalErrorEndsWithBothTexts) {
	FailingSession failing(false);
	session = &failing;
	EXPECT_EXIT(local->Error("first"), testing::ExitedWithCode(1),
	            "^first \\(secondary error while shutting down: second error\\)\n$");
	FailingSession failingFatal(true);
	session = &failingFatal;
	EXPECT_EXIT(local->Error("first"), testing::ExitedWithCode(1), "^second fatal\n$");
}

TEST_F(CommonLocalErrorTest, WorkerErrorThrowsThereAndWarnsOnTheMainThread) {
	std::string thrown;
	std::thread worker([&thrown] {
		try {
			common->Error("worker %d failed", 3);
		} catch (const kaException &e) {
			thrown = e.GetError();
		}
	});
	worker.join();
	EXPECT_EQ(thrown, "worker 3 failed");
	EXPECT_EQ(local->GetErrorEntered(), 0);
	EXPECT_EQ(local->GetErrors().Num(), 0);

	testing::internal::CaptureStdout();
	local->Printf("tick\n");
	// Standard output carries no colour escapes.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: error off the main thread: worker 3 failed\ntick\n");
	ASSERT_EQ(local->GetWarnings().Num(), 1);
	EXPECT_STREQ(local->GetWarnings()[0].c_str(), "error off the main thread: worker 3 failed");
}

TEST_F(CommonLocalErrorTest, FatalErrorOnAWorkerEndsWithoutShuttingDownThere) {
	// The main thread waits on the worker, as it would wait on a job: handing the error over to it
	// would never end.
	EXPECT_EXIT(
		{
			std::thread worker([] { common->FatalError("job %s", "broke"); });
			worker.join();
		},
		testing::ExitedWithCode(1), "^job broke\n$");
}

TEST_F(CommonLocalErrorTest, LongErrorIsStoredWholeButThrownCut) {
	const uint32_t savedEditors = com_editors;
	com_editors |= EDITOR_DEBUGGER;
	const std::string text(3000, 'e');
	testing::internal::CaptureStdout();
	std::string thrown;
	try {
		local->Error("%s", text.c_str());
	} catch (const kaException &e) {
		thrown = e.GetError();
	}
	testing::internal::GetCapturedStdout();
	com_editors = savedEditors;
	EXPECT_EQ(std::string(local->GetErrorMessage()), text);
	EXPECT_EQ(thrown, text.substr(0, 2047));
	EXPECT_EQ(local->GetErrorEntered(), 0) << "a tool's error leaves nothing in progress";
	ASSERT_EQ(local->GetErrors().Num(), 1);
}

TEST_F(CommonLocalErrorTest, DeveloperCommandsRefuseOutsideDeveloperMode) {
	struct commandCase_t {
		void (*function)(const kaCmdArgs &);
		const char *line;
		const char *printed;
	};
	const commandCase_t cases[] = {
		{Com_Error_f, "error", "error may only be used in developer mode\n"},
		{Com_Error_f, "error fatal", "error may only be used in developer mode\n"},
		{Com_Freeze_f, "freeze", "freeze <seconds>\n"},
		{Com_Freeze_f, "freeze 1 2", "freeze <seconds>\n"},
		{Com_Freeze_f, "freeze 1", "freeze may only be used in developer mode\n"},
		{Com_Crash_f, "crash", "crash may only be used in developer mode\n"},
	};
	com_developer.SetBool(false);
	for (const commandCase_t &c : cases) {
		EXPECT_EQ(Captured(c.function, c.line), c.printed) << c.line;
	}
}

TEST_F(CommonLocalErrorTest, DeveloperCommandsInDeveloperMode) {
	com_developer.SetBool(true);
	EXPECT_EXIT(RunQuietly(Com_Error_f, "error"), testing::ExitedWithCode(1), "^\\[shutdown\\]\nTesting drop error\n$");
	EXPECT_EXIT(RunQuietly(Com_Error_f, "error 1"), testing::ExitedWithCode(1), "^\\[shutdown\\]\nTesting fatal error\n$");
	EXPECT_EXIT(RunQuietly(Com_Crash_f, "crash"), testing::KilledBySignal(SIGABRT), "");
	EXPECT_EQ(Captured(Com_Freeze_f, "freeze 0.01"), "");
	com_developer.SetBool(false);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
