// What a player hears from the real velmor-client on the demo map, through XTest on an Xvfb of its
// own, with OpenAL Soft's wave writer as its output device: the file it writes holds what the
// player heard. One start plays the scene (standing near the fountain, walking, the menu and a
// click on it) and each case checks its part of the file against references of its own: the
// samples' synthesis parameters, the shaders' volumes and distances, the walking speed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "HeardWave.h"
#include "XTestClient.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;
using namespace heardWave;

namespace {

// 10 ms windows of the envelope.
const int WINDOW = RATE / 100;

bool Silent(const WaveFile &w, size_t begin, size_t end) {
	for (size_t i = begin; i < end; i++) {
		if (w.left[i] != 0.0f || w.right[i] != 0.0f) {
			return false;
		}
	}
	return true;
}

// The key the scene binds to the client's reports of where the player stands and of the game
// frame, printed together: the walk is measured in the game's own time and units, whatever the
// machine's speed.
const char *const REPORT_KEY = "F5";

std::string Report() {
	return std::string("key ") + REPORT_KEY + "\nwait game: frame\n";
}

// A retained page opened over the map without the classic menu, at rest: the wave file's size
// taken half a second of sound after it opened, half a second after Down focused its first button
// (the menus' tick; the frames drawn after the key show the client has taken it, however slow the
// machine, so the tick is played before that half second begins) and half a second after it
// closed again.
std::string RetainedPageOverMap(const std::string &wave) {
	const std::string half = "grows " + wave + " " + std::to_string(RATE * 8 / 2) + "\n";
	return "key grave\ntype ui_retainedOpen guis/demo/menu_page.rui\nkey Return\n"
	       "wait Retained UI application opened: guis/demo/menu_page.rui\nframes 3\n" +
	       half + "key Down\n" + XTestFrames(3) + half + "key grave\ntype ui_retainedClose\nkey Return\nwait Retained UI statistics:\n"
	       "key grave\n" + XTestFrames(3) + half;
}

// The scene. The menu's waits are redraw lines of its own trace, the map's frames built; the menu's
// cursor is brought to (0, 0) by moving far up and left, then to the panel's middle. The spans are
// the player's (how long they stand, walk, look), not waits for the client: what is checked is
// measured against what the client reports.
std::string Scene(const std::string &wave) {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	return "wait Map first-frame warm-up\n" + XTestFrames(3) +
	       // Standing still at the start, the fountain ahead.
	       "sleep 2\n" + Report() +
	       // Walking towards it and on, reported once up to speed and once later.
	       "press w\nsleep 0.5\n" + Report() + "sleep 1.5\n" + Report() + "release w\n" +
	       // At rest again.
	       "sleep 1\n" + XTestFrames(3) + Report() + RetainedPageOverMap(wave) +
	       // The menu over the map, and a click on its panel.
	       "key Escape\n" + settle + "move -639 -479\n" + settle + "move 320 260\n" + settle + "click 1\n" +
	       settle + "sleep 1\n" + "key grave\n" + "type quit\n" + "key Return\n" + "exit 20\n";
}

// One report: the player's eye and the game frame (60 a second) it was taken in.
struct Report_t {
	double x = 0.0, y = 0.0;
	int frame = 0;
};

std::vector<Report_t> Reports(const std::string &out) {
	std::vector<Report_t> reports;
	Report_t next;
	for (const std::string &line : SplitLines(out)) {
		float x = 0.0f, y = 0.0f, z = 0.0f;
		int frame = 0;
		if (std::sscanf(line.c_str(), "out:game: view %f %f %f", &x, &y, &z) == 3) {
			next.x = x;
			next.y = y;
		} else if (std::sscanf(line.c_str(), "out:game: frame %d", &frame) == 1) {
			next.frame = frame;
			reports.push_back(next);
		}
	}
	return reports;
}

double Distance(const Report_t &a, const Report_t &b) {
	return std::hypot(b.x - a.x, b.y - a.y);
}

class ClientSoundProcessTest : public testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = std::make_unique<ScopedTempDir>("client-sound");
		const std::string wave = dir->Path() + "/heard.wav";
		const std::string conf = dir->Write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=" + wave + "\n");
		run = RunCommand("env ALSOFT_CONF=" + ShellQuote(conf) + " " +
		                 XTestClientCommand(*dir, Scene(wave), appsPath + "/velmor-client", demoPath, dir->Path() + "/save",
		                                    "+set net_port " + std::to_string(FreeUdpPort()) +
		                                        " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480"
		                                        " +set r_renderApi gl +set ui_aspectCorrection 1 +set gui_debugScript 5"
		                                        " +set com_wipeSeconds 0 +set sensitivity 5 +set r_showViewBuildTimes 1"
		                                        " +set r_showViewBuildTimesInterval 1 +bind " + REPORT_KEY +
		                                        " 'getviewpos;gameStateHash' +map demo"));
		driver = XTestDriverLines(run.out);
		reports = Reports(run.out);
		heard = ReadWave(ReadWholeFile(wave));
		FindScene();
	}
	static void TearDownTestSuite() { dir.reset(); }

	// Where the scene's parts lie in the file: the first sound (the map heard), the footsteps'
	// onsets (bursts of high-frequency energy, which the low hum has almost none of) and the
	// silence of the menu.
	static void FindScene() {
		const size_t windows = heard.left.size() / WINDOW;
		std::vector<double> rough(windows, 0.0);
		for (size_t w = 0; w < windows; w++) {
			for (size_t i = w * WINDOW + 1; i < (w + 1) * WINDOW; i++) {
				const double dl = heard.left[i] - heard.left[i - 1];
				const double dr = heard.right[i] - heard.right[i - 1];
				rough[w] += dl * dl + dr * dr;
			}
			if (start == 0 && MeanSquare(heard, w * WINDOW, (w + 1) * WINDOW) > 0.0) {
				start = w * WINDOW;
			}
		}
		// The hum's own roughness: a 165 Hz sine of amplitude 0.1 changes by at most 0.0024 a sample.
		const double threshold = WINDOW * 2.0 * 0.003 * 0.003;
		size_t lastRough = 0;
		for (size_t w = 1; w < windows; w++) {
			if (rough[w] <= threshold) {
				continue;
			}
			const size_t at = w * WINDOW;
			const bool onset = rough[w - 1] <= threshold && (at - lastRough > size_t(RATE) / 8 || lastRough == 0);
			lastRough = at;
			if (!onset || at + RATE / 50 > heard.left.size()) {
				continue;
			}
			// The menu's click is a tone: almost all of its power at 2 kHz, the retained page's tick
			// at 1 kHz. A step is noise.
			const double power = MeanSquare(heard, at, at + RATE / 50);
			if (PowerAt(heard, at, at + RATE / 50, 2000.0) > 0.5 * power) {
				clicks.push_back(at);
			} else if (PowerAt(heard, at, at + RATE / 50, 1000.0) > 0.5 * power) {
				ticks.push_back(at);
			} else {
				onsets.push_back(at);
			}
		}
	}

	static std::unique_ptr<ScopedTempDir> dir;
	static CommandResult run;
	static std::string driver;
	static std::vector<Report_t> reports;
	static WaveFile heard;
	static size_t start;
	static std::vector<size_t> onsets;
	static std::vector<size_t> clicks;
	static std::vector<size_t> ticks;
};

std::unique_ptr<ScopedTempDir> ClientSoundProcessTest::dir;
CommandResult ClientSoundProcessTest::run;
std::string ClientSoundProcessTest::driver;
std::vector<Report_t> ClientSoundProcessTest::reports;
WaveFile ClientSoundProcessTest::heard;
size_t ClientSoundProcessTest::start = 0;
std::vector<size_t> ClientSoundProcessTest::onsets;
std::vector<size_t> ClientSoundProcessTest::clicks;
std::vector<size_t> ClientSoundProcessTest::ticks;

} // namespace

TEST_F(ClientSoundProcessTest, TheClientPlaysTheSceneAndWritesWhatWasHeard) {
	EXPECT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver << run.out;
	EXPECT_NE(run.out.find("Sound: OpenAL output on"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
	EXPECT_EQ(heard.tag, 65534);
	EXPECT_EQ(heard.channels, 2);
	EXPECT_EQ(heard.rate, RATE);
	EXPECT_EQ(heard.bits, 32);
	// The whole scene: at least the 2 s standing, 2 s walking and the menu's second.
	EXPECT_GT(heard.left.size(), size_t(RATE) * 5);
}

TEST_F(ClientSoundProcessTest, StandingNearTheFountainTheHumIsHeardAndNoStep) {
	ASSERT_FALSE(onsets.empty()) << "no steps heard";
	// The 2 s standing: from the first sound to the first step, less the walk's first stride.
	ASSERT_GT(onsets[0], start + size_t(RATE) * 3 / 2);
	const size_t begin = start + RATE / 10;
	const size_t end = begin + RATE;
	// The hum: sines of 110 and 165 Hz of equal amplitude (the sample's synthesis: each 0.5 before
	// the -12 dB), all of what is heard.
	const double p110 = PowerAt(heard, begin, end, 110.0);
	const double p165 = PowerAt(heard, begin, end, 165.0);
	const double total = MeanSquare(heard, begin, end);
	EXPECT_NEAR(10.0 * std::log10(p110 / p165), 0.0, 0.5);
	EXPECT_GT((p110 + p165) / 2.0, 0.95 * total) << p110 << " " << p165 << " " << total;
	// Its level: each sine's amplitude, the effect's -6 dB on the shader, the linear falloff between
	// the shader's 64 and 768 units at the distance from the player's eye at the start (128 256 108)
	// to the fountain (320 256 64), and OpenAL Soft's stereo panning of a sound straight ahead (each
	// channel 0.595 of it, measured through its loopback output).
	const double distance = std::sqrt(192.0 * 192.0 + 44.0 * 44.0);
	const double falloff = 1.0 - (distance - 64.0) / (768.0 - 64.0);
	const double amplitude = 0.5 * std::pow(10.0, -12.0 / 20.0) * std::pow(10.0, -6.0 / 20.0) * falloff;
	const double perChannel = amplitude * 0.595;
	// Two sines, two channels: the power of both together.
	const double expected = 2.0 * 2.0 * perChannel * perChannel / 2.0;
	EXPECT_NEAR(10.0 * std::log10(total / expected), 0.0, 1.0) << total << " " << expected;
	// Straight ahead: both sides alike.
	double l = 0.0, r = 0.0;
	for (size_t i = begin; i < end; i++) {
		l += double(heard.left[i]) * heard.left[i];
		r += double(heard.right[i]) * heard.right[i];
	}
	EXPECT_NEAR(10.0 * std::log10(l / r), 0.0, 0.5);
}

TEST_F(ClientSoundProcessTest, WalkingAddsStepsAtTheWalkingRate) {
	// Standing, twice walking, at rest.
	ASSERT_EQ(reports.size(), 4u) << run.out;
	const Report_t &before = reports[0];
	const Report_t &up = reports[1];
	const Report_t &later = reports[2];
	const Report_t &after = reports[3];
	// The walking speed in the game's time: 320 units a second (60 frames). Each report's place and
	// frame are of one game frame.
	ASSERT_GT(later.frame, up.frame);
	const double seconds = (later.frame - up.frame) / 60.0;
	EXPECT_NEAR(Distance(up, later) / seconds, 320.0, 0.01 * 320.0)
	    << Distance(up, later) << " units in " << later.frame - up.frame << " frames";
	// A step every 128 units walked, so 2.5 a second of the game's time at that speed: the whole
	// walk's steps, short of a stride by what the player covers below the walking threshold while
	// starting and stopping (a few units).
	const double walked = Distance(before, after);
	ASSERT_GE(walked, 2.0 * 128.0) << "the walk was too short to hear its steps";
	const size_t most = size_t(walked / 128.0);
	const size_t least = size_t((walked - 8.0) / 128.0);
	EXPECT_GE(onsets.size(), least) << walked << " units walked";
	EXPECT_LE(onsets.size(), most) << walked << " units walked";
}

TEST_F(ClientSoundProcessTest, TheMenuSilencesTheGameAndItsPanelClicks) {
	ASSERT_FALSE(onsets.empty());
	// The click: one burst of 2 kHz after the last step.
	ASSERT_EQ(clicks.size(), 1u);
	ASSERT_GT(clicks[0], onsets.back() + RATE / 2);
	const size_t from = clicks[0] - RATE / 100;
	size_t click = 0;
	double clickPower = 0.0;
	for (size_t at = from; at < clicks[0] + RATE / 20 && at + RATE / 50 <= heard.left.size(); at += RATE / 1000) {
		const double p = PowerAt(heard, at, at + RATE / 50, 2000.0);
		if (p > clickPower) {
			clickPower = p;
			click = at;
		}
	}
	// The click's sample: 2 kHz at -3 dB, its shader's -6 dB, played from the listener's place.
	const double amplitude = std::pow(10.0, -3.0 / 20.0) * std::pow(10.0, -6.0 / 20.0) * 0.595;
	EXPECT_NEAR(10.0 * std::log10(clickPower / (2.0 * amplitude * amplitude)), 0.0, 2.0) << clickPower;
	EXPECT_GT(clickPower, 0.9 * MeanSquare(heard, click, click + RATE / 50));
	// Before it (the menu up, the game paused and not heard) and after it: nothing at all.
	ASSERT_GT(click, onsets.back() + RATE / 2);
	EXPECT_TRUE(Silent(heard, click - RATE / 4, click - RATE / 16));
	EXPECT_TRUE(Silent(heard, click + RATE / 10, std::min(heard.left.size(), click + RATE / 2)));
}

TEST_F(ClientSoundProcessTest, ARetainedPageOverTheMapIsHeardInsteadOfTheGame) {
	const std::vector<size_t> sizes = XTestGrownSizes(driver);
	ASSERT_EQ(sizes.size(), 3u) << driver;
	ASSERT_GT(sizes[0], heard.data);
	const size_t opened = (sizes[0] - heard.data) / 8;
	const size_t focused = std::min(heard.left.size(), (sizes[1] - heard.data) / 8);
	const size_t closed = std::min(heard.left.size(), (sizes[2] - heard.data) / 8);
	ASSERT_GT(closed, focused);
	ASSERT_GT(focused, opened + RATE / 4) << heard.left.size() << " frames heard";
	// Under the page the game holds still and is not heard: the fountain's hum has gone.
	EXPECT_TRUE(Silent(heard, opened - RATE / 4, opened));
	// Down's tick, and only it: all of the demo's sample at its shader's -6 dB, played from the
	// listener's place (each channel 0.595 of it) and resampled to the output's rate.
	ASSERT_EQ(std::count_if(ticks.begin(), ticks.end(), [&](size_t at) { return at >= opened && at < focused; }), 1)
	    << driver;
	int rate = 0;
	const double sample = SampleEnergy(
	    ReadWholeFile(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/sound/demo/mouseover.wav"), rate);
	ASSERT_GT(sample, 0.0);
	ASSERT_GT(rate, 0);
	const double gain = std::pow(10.0, -6.0 / 20.0) * 0.595;
	const double expected = 2.0 * gain * gain * sample * RATE / rate;
	const double energy = MeanSquare(heard, opened, focused) * double(focused - opened);
	EXPECT_NEAR(10.0 * std::log10(energy / expected + 1e-12), 0.0, 2.0) << energy << " " << expected;
	// Closed, the map is heard again: the hum, and nothing else, in the last quarter second.
	const size_t begin = closed - RATE / 4;
	const double total = MeanSquare(heard, begin, closed);
	EXPECT_GT(total, 0.0);
	EXPECT_GT(PowerAt(heard, begin, closed, 110.0) + PowerAt(heard, begin, closed, 165.0), 0.9 * total) << total;
}

// With "s_noSound" 1 the same device is never opened: the menu's click is played by nobody, the
// retained page's focus cue is logged, and the wave writer writes no file.
TEST(ClientNoSoundProcessTest, NoDeviceOpensAndNothingIsWritten) {
	ScopedTempDir dir("client-nosound");
	const std::string wave = dir.Path() + "/heard.wav";
	const std::string conf = dir.Write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=" + wave + "\n");
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	const std::string steps = redraw + "warp 639 479\n" + redraw + "move -639 -479\n" + settle + "move 320 260\n" +
	                          settle + "click 1\n" + settle +
	                          "key grave\ntype ui_retainedOpen guis/demo/menu_page.rui\nkey Return\n"
	                          "wait Retained UI application opened: guis/demo/menu_page.rui\nframes 3\n"
	                          "key Down\nwait Retained UI cue: focus \n" + "key grave\ntype quit\nkey Return\nexit 20\n";
	const CommandResult run = RunCommand(
	    "env ALSOFT_CONF=" + ShellQuote(conf) + " " +
	    XTestClientCommand(dir, steps, appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	                       "+set net_port " + std::to_string(FreeUdpPort()) +
	                           " +set s_noSound 1 +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480"
	                           " +set r_renderApi gl +set ui_aspectCorrection 1 +set gui_debugScript 5"
	                           " +set com_wipeSeconds 0 +set sensitivity 5"));
	const std::string driver = XTestDriverLines(run.out);
	EXPECT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver << run.out;
	EXPECT_NE(run.out.find("Sound system started without output (s_noSound is set)"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Sound: OpenAL output"), std::string::npos) << run.out;
	EXPECT_FALSE(std::filesystem::exists(wave));
	// Unheard, the retained page's focus cue is logged instead.
	EXPECT_NE(run.out.find("Retained UI cue: focus "), std::string::npos) << run.out;
}

} // namespace VELMOR_FILE_SCOPE
