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
#include "XTestClient.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const int RATE = 44100;
// 10 ms windows of the envelope.
const int WINDOW = RATE / 100;

// The wave writer's file: WAVE_FORMAT_EXTENSIBLE, stereo 32-bit float. Read by its chunks.
struct WaveFile {
	int tag = 0, channels = 0, rate = 0, bits = 0;
	std::vector<float> left, right;
};

uint32_t Le32(const std::string &b, size_t at) {
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--) {
		v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
	}
	return v;
}

WaveFile ReadWave(const std::string &bytes) {
	WaveFile w;
	if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
		return w;
	}
	for (size_t at = 12; at + 8 <= bytes.size();) {
		const std::string id = bytes.substr(at, 4);
		uint64_t size = Le32(bytes, at + 4);
		const size_t body = at + 8;
		if (id == "fmt " && body + 16 <= bytes.size()) {
			w.tag = int(Le32(bytes, body) & 0xffff);
			w.channels = int(Le32(bytes, body) >> 16);
			w.rate = int(Le32(bytes, body + 4));
			w.bits = int(Le32(bytes, body + 12) >> 16);
		} else if (id == "data") {
			// A size the writer never filled in runs to the end.
			size = std::min<uint64_t>(size, bytes.size() - body);
			if (w.channels == 2 && w.bits == 32) {
				const size_t frames = size_t(size) / 8;
				w.left.resize(frames);
				w.right.resize(frames);
				for (size_t f = 0; f < frames; f++) {
					std::memcpy(&w.left[f], bytes.data() + body + f * 8, 4);
					std::memcpy(&w.right[f], bytes.data() + body + f * 8 + 4, 4);
				}
			}
			break;
		}
		at = body + size_t(size) + (size & 1);
	}
	return w;
}

// The power of the frequency over frames [begin, end) of both channels together (Goertzel).
double PowerAt(const WaveFile &w, size_t begin, size_t end, double hz) {
	const double k = 2.0 * std::cos(2.0 * M_PI * hz / RATE);
	double total = 0.0;
	for (const std::vector<float> *c : {&w.left, &w.right}) {
		double s1 = 0.0, s2 = 0.0;
		for (size_t i = begin; i < end; i++) {
			const double s = (*c)[i] + k * s1 - s2;
			s2 = s1;
			s1 = s;
		}
		// A sine of amplitude a comes out at (a * n / 2)^2.
		const double n = double(end - begin);
		total += (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n / 4.0);
	}
	return total;
}

double MeanSquare(const WaveFile &w, size_t begin, size_t end) {
	double sum = 0.0;
	for (size_t i = begin; i < end; i++) {
		sum += double(w.left[i]) * w.left[i] + double(w.right[i]) * w.right[i];
	}
	return end > begin ? sum / double(end - begin) : 0.0;
}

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

// The scene. The menu's waits are redraw lines of its own trace, the map's frames built; the menu's
// cursor is brought to (0, 0) by moving far up and left, then to the panel's middle. The spans are
// the player's (how long they stand, walk, look), not waits for the client: what is checked is
// measured against what the client reports.
std::string Scene() {
	const std::string redraw = "wait GUI: redraw gui=guis/mainmenu.gui\n";
	const std::string settle = redraw + redraw;
	return "wait Map first-frame warm-up\n" + XTestFrames(3) +
	       // Standing still at the start, the fountain ahead.
	       "sleep 2\n" + Report() +
	       // Walking towards it and on, reported once up to speed and once later.
	       "press w\nsleep 0.5\n" + Report() + "sleep 1.5\n" + Report() + "release w\n" +
	       // At rest again.
	       "sleep 1\n" + XTestFrames(3) + Report() +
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
		                 XTestClientCommand(*dir, Scene(), appsPath + "/velmor-client", demoPath, dir->Path() + "/save",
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
			// The menu's click is a tone: almost all of its power at 2 kHz. A step is noise.
			if (PowerAt(heard, at, at + RATE / 50, 2000.0) > 0.5 * MeanSquare(heard, at, at + RATE / 50)) {
				clicks.push_back(at);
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
};

std::unique_ptr<ScopedTempDir> ClientSoundProcessTest::dir;
CommandResult ClientSoundProcessTest::run;
std::string ClientSoundProcessTest::driver;
std::vector<Report_t> ClientSoundProcessTest::reports;
WaveFile ClientSoundProcessTest::heard;
size_t ClientSoundProcessTest::start = 0;
std::vector<size_t> ClientSoundProcessTest::onsets;
std::vector<size_t> ClientSoundProcessTest::clicks;

} // namespace

TEST_F(ClientSoundProcessTest, TheClientPlaysTheSceneAndWritesWhatWasHeard) {
	EXPECT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver << run.out;
	EXPECT_NE(run.out.find("Sound: OpenAL output on"), std::string::npos) << run.out;
	EXPECT_EQ(WithoutTransitionalWarnings(run.out).find("WARNING"), std::string::npos) << run.out;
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
