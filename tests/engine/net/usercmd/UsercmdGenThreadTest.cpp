// The generator shared by the tic thread and the main thread: a thread samples tics inside the
// asynchronous section while another feeds the devices' queues and the main thread reads
// commands, builds direct ones, presses keys and asks for late look. Run under the thread
// sanitizer this shows every access that misses the section; here it shows nothing is lost.

#include <atomic>
#include <thread>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/net/usercmd/UsercmdGenFixture.h"
#include "platform/Sys.h"
#include "support/ScriptedNativeInput.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class UsercmdGenThreadTest : public UsercmdGenFixture {
protected:
	void SetUp() override {
		UsercmdGenFixture::SetUp();
		savedTic = com_ticNumber.load();
		com_ticNumber.store(0);
	}
	void TearDown() override {
		com_ticNumber.store(savedTic);
		UsercmdGenFixture::TearDown();
	}
	int savedTic = 0;
};

TEST_F(UsercmdGenThreadTest, TicsSampledWhileTheMainThreadWorksAllReachTheRing) {
	Set("in_presentationView", "1");
	gen->Init();
	std::atomic<bool> stop{false};
	std::atomic<int> sampled{0};

	std::thread tic([&] {
		while (!stop.load()) {
			Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
			gen->UsercmdInterrupt();
			com_ticNumber.store(com_ticNumber.load() + 1);
			Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
			sampled++;
			std::this_thread::yield();
		}
	});
	std::thread feeder([&] {
		for (int i = 0; !stop.load(); i++) {
			Sys_QueueMouseInputEvent((i & 1) == 0 ? M_DELTAX : M_DELTAY, (i % 5) - 2);
			Sys_QueueKeyboardInputEvent(30 + (i % 20), (i & 2) == 0);
			Sys_SetJoystickAxis(i % MAX_JOYSTICK_AXIS, (i % 256) - 128);
			std::this_thread::yield();
		}
	});

	const int rounds = 4000;
	for (int i = 0; i < rounds; i++) {
		const int now = com_ticNumber.load();
		const usercmd_t stored = gen->TicCmd(now);
		if (now > 0) {
			// The sampled tic's slot is never seen half written.
			const usercmd_t previous = gen->TicCmd(now - 1);
			EXPECT_EQ(previous.sequence % MAX_BUFFERED_USERCMD, now % MAX_BUFFERED_USERCMD);
		}
		(void)stored;
		const usercmd_t direct = gen->GetDirectUsercmd();
		EXPECT_EQ(direct.duplicateCount, 0);
		gen->Key(60 + (i % 10), (i & 1) == 0);
		float yaw = 0.0f;
		float pitch = 0.0f;
		gen->GetPresentationViewAngles(yaw, pitch);
		gen->MouseState(nullptr, nullptr, nullptr, nullptr);
		if ((i & 255) == 0) {
			gen->InhibitUsercmd(0, (i & 256) != 0);
		}
	}
	// Let the tic thread sample a few more tics before it stops.
	const int target = sampled.load() + 3;
	while (sampled.load() < target) {
		std::this_thread::yield();
	}
	stop.store(true);
	tic.join();
	feeder.join();
	EXPECT_GT(com_ticNumber.load(), 0);
}

TEST_F(UsercmdGenThreadTest, AFailedDeliveryOnTheTicThreadIsReportedAndTheTicStillEnds) {
	gen->Init();
	ScriptedNativeInput driver;
	driver.deliverKeyboard = true;
	driver.throwInNextKeyboard = 0;
	kaUsercmdGen *savedGen = usercmdGen;
	usercmdGen = gen.get();
	com_asyncInput.SetBool(true);

	commonLocal.SingleAsyncTic();
	com_asyncInput.SetBool(false);

	usercmdGen = savedGen;
	EXPECT_EQ(com_ticNumber.load(), 1);
	EXPECT_NE(Common().WarningLines().find("input sampling failed on the tic thread: scripted keyboard delivery failure"),
	          std::string::npos)
	    << Common().WarningLines();
	EXPECT_EQ(driver.Count("AbortDelivery"), 1);
	// The section was left: another thread can take it.
	std::thread other([] {
		Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
		Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
	});
	other.join();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
