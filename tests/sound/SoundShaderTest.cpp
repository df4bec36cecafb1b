// The sound shader declaration: its keywords, the samples it names and decodes, what it does with
// keywords of other games' shaders, the default shader, its console commands, and the mute around a
// declaration reload.

#include <cstdio>
#include <string>
#include <vector>

#include <climits>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "sound/SoundSample.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystemLocal.h"
#include "support/DeclFixture.h"
#include "support/WavFile.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A 16-bit PCM WAV file of silence.
std::string Wav(int rate, int channels, int frames) {
	// The 2 is bytes per sample, so a frame takes 2 * channels bytes and the file lasts frames /
	// rate seconds.
	return PcmWavFile(rate, channels, 2, frames);
}

// Tests put their declaration and sample files first and call declManagerLocal.Init() afterwards,
// so the manager finds the files when it starts.
class SoundShaderTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// 11025 frames at 22050 Hz last 0.5 s and decode to 11025 * 4 = 44100 bytes; the mono file
		// below lasts 2000 / 8000 = 0.25 s and takes 4000 bytes. The lengths and cache sizes
		// expected by the tests come from these numbers.
		Put("sound/s/half.wav", Wav(22050, 2, 11025));
		Put("sound/s/quarter.wav", Wav(8000, 1, 2000));
	}
	// Clearing first leaves just this command's text in the result, and CMD_EXEC_NOW runs the line
	// before the call returns.
	std::string Run(const char *line) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}
	// Passing false asks for no default shader in place of a missing one, so tests that could meet
	// a missing name assert on the pointer first.
	const kaSoundShader *Shader(const char *name) { return declManagerLocal.FindSound(name, false); }
};

TEST_F(SoundShaderTest, ASampleLongerThanAnIntOfMillisecondsPlaysForTheLongest) {
	// 2.2 million frames at 1 Hz.
	Put("sound/s/slow.wav", Wav(1, 1, 2200000));
	Put("sound/b.sndshd", "slow { sound/s/slow.wav }\n");
	declManagerLocal.Init();
	// 2,200,000 s is 2,200,000,000 ms, past INT_MAX at 2,147,483,647, so the length has to
	// saturate instead of wrapping negative.
	EXPECT_EQ(Shader("slow")->SampleMilliseconds(0), INT_MAX);
}

TEST_F(SoundShaderTest, ReadsItsKeywordsAndSamples) {
	// Keywords share lines here and the second sample is written with backslashes, so both the
	// token order and the path clean-up are exercised.
	Put("sound/a.sndshd", "full {\n"
	                      "\tminDistance 2 maxDistance 40.5\n"
	                      "\tvolume -6 frequencyShift 1.5\n"
	                      "\tlooping\n"
	                      "\tsound/s/quarter.wav\n"
	                      "\tsound\\s\\half.wav\n"
	                      "}\n"
	                      "plain { sound/s/quarter.wav }\n"
	                      "empty { }\n");
	declManagerLocal.Init();
	const struct {
		const char *name;
		soundShaderParms_t parms;
		int samples;
		// The length of the longest sample: "full" names 0.25 s and 0.5 s and expects 0.5, neither
		// the first one's length nor the sum.
		float seconds;
	} cases[] = {
	    {"full", {2.0f, 40.5f, -6.0f, 1.5f, SSF_LOOPING}, 2, 0.5f},
	    {"plain", {0.0f, 0.0f, 0.0f, 1.0f, 0}, 1, 0.25f},
	    {"empty", {0.0f, 0.0f, 0.0f, 1.0f, 0}, 0, 0.0f},
	};
	for (const auto &c : cases) {
		const kaSoundShader *shader = Shader(c.name);
		// An assertion that ends the test, because the lines below dereference the pointer.
		ASSERT_NE(shader, nullptr) << c.name;
		const soundShaderParms_t *p = shader->GetParms();
		EXPECT_FLOAT_EQ(p->minDistance, c.parms.minDistance) << c.name;
		EXPECT_FLOAT_EQ(p->maxDistance, c.parms.maxDistance) << c.name;
		EXPECT_FLOAT_EQ(p->volume, c.parms.volume) << c.name;
		EXPECT_FLOAT_EQ(p->frequencyShift, c.parms.frequencyShift) << c.name;
		EXPECT_EQ(p->soundShaderFlags, c.parms.soundShaderFlags) << c.name;
		EXPECT_EQ(shader->GetNumSamples(), c.samples) << c.name;
		EXPECT_FLOAT_EQ(shader->GetTimeLength(), c.seconds) << c.name;
	}
	// Index 1 is the sample declared second; its backslashes have become forward slashes.
	EXPECT_STREQ(Shader("full")->GetSampleName(1), "sound/s/half.wav");
	EXPECT_EQ(Shader("full")->SampleMilliseconds(0), 250);
	// With two samples 0.99 falls in the upper half, 0.99 * 2 = 1.98, and must give the last
	// index, 1, not one past it.
	EXPECT_EQ(Shader("full")->SampleForDiversity(0.99f), 1);
	EXPECT_EQ(Common().warnings, std::vector<std::string>{});
}

TEST_F(SoundShaderTest, UnknownKeywordsAreWarnedOncePerFileAndSkippedWithTheirValue) {
	// The line breaks in this text matter: the expected warnings quote line numbers counted from
	// the shader's opening line. The bare no_dups also checks that skipping stops at the line's
	// end and leaves the sample below it alone.
	Put("sound/other.sndshd", "one {\n"
	                          "\tshakes 0.5\n"
	                          "\tdescription \"a door\"\n"
	                          "\tno_dups\n"
	                          "\tsound/s/quarter.wav\n"
	                          "}\n"
	                          "two { shakes 1 sound/s/half.wav }\n");
	Put("sound/more.sndshd", "three { leadin sound/s/quarter.wav }\n");
	// The same keyword as in other.sndshd, but in a different file, so it is warned about again.
	Put("sound/most.sndshd", "four { shakes 2 }\n");
	declManagerLocal.Init();
	for (const char *name : {"one", "two", "three", "four"}) {
		ASSERT_NE(Shader(name), nullptr) << name;
		// An unknown keyword is not a parse error: the shader stays parsed and is not turned into
		// a default.
		EXPECT_EQ(Shader(name)->GetState(), DECL_STATE_PARSED) << name;
	}
	EXPECT_EQ(Shader("one")->GetNumSamples(), 1);
	// Just the 1 is dropped after shakes; the sample behind it on the same line still counts.
	EXPECT_EQ(Shader("two")->GetNumSamples(), 1) << "the value of a known-unknown keyword is skipped too";
	// A keyword alone on its line takes nothing with it... except what follows on that line.
	EXPECT_EQ(Shader("three")->GetNumSamples(), 0);
	// Compared as a whole, so order and count matter. Shader 'two' has no entry because its shakes
	// was already reported for that file by 'one'; the others follow the order of the lookups
	// above.
	const std::vector<std::string> expected = {
	    "sound shader 'one' in sound/other.sndshd, line 2: unknown keyword 'shakes' skipped",
	    "sound shader 'one' in sound/other.sndshd, line 3: unknown keyword 'description' skipped",
	    "sound shader 'one' in sound/other.sndshd, line 4: unknown keyword 'no_dups' skipped",
	    "sound shader 'three' in sound/more.sndshd, line 1: unknown keyword 'leadin' skipped",
	    "sound shader 'four' in sound/most.sndshd, line 1: unknown keyword 'shakes' skipped",
	};
	EXPECT_EQ(Common().warnings, expected);
}

TEST_F(SoundShaderTest, SamplesThatDoNotLoadLeaveASilentShader) {
	Put("sound/bad.sndshd", "gone { sound/s/missing.wav }\n"
	                        "climb { ../../etc/passwd.wav sound/s/quarter.wav }\n"
	                        "absolute { /tmp/x.wav }\n");
	// 100 mono frames need 200 bytes of samples, more than the whole 60 bytes kept, so the data
	// chunk's stated size runs past the end.
	Put("sound/s/cut.wav", Wav(8000, 1, 100).substr(0, 60));
	Put("sound/cut.sndshd", "cut { sound/s/cut.wav }\n");
	declManagerLocal.Init();
	// Asking for the length is what makes the sample decode, so these calls have to come before
	// the warnings are read.
	EXPECT_EQ(Shader("gone")->GetTimeLength(), 0.0f);
	// The path that climbs out is dropped from the list while the valid sample after it is kept.
	EXPECT_EQ(Shader("climb")->GetNumSamples(), 1);
	EXPECT_EQ(Shader("absolute")->GetNumSamples(), 0);
	EXPECT_EQ(Shader("cut")->GetTimeLength(), 0.0f);
	const std::string warnings = Common().WarningLines();
	EXPECT_NE(warnings.find("Sound sample 'sound/s/missing.wav' is silent: it cannot be opened"), std::string::npos)
	    << warnings;
	EXPECT_NE(warnings.find("Sound sample 'sound/s/cut.wav' is silent: its \"data\" chunk runs past the end of the file"),
	          std::string::npos)
	    << warnings;
	EXPECT_NE(warnings.find("sample '../../etc/passwd.wav' is not a relative path"), std::string::npos) << warnings;
	// A missing shader is made default, and plays as silence.
	const kaSoundShader *made = declManagerLocal.FindSound("nowhere", true);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->GetNumSamples(), 0);
	EXPECT_EQ(made->GetTimeLength(), 0.0f);
	kaSoundWorldLocal world;
	world.PlayShaderDirectly("nowhere", 1);
	// The channel remembers the name it was given, yet a shader without samples lasts 0 ms and so
	// does not count as playing.
	EXPECT_EQ(world.LocalChannel(1).shader, "nowhere");
	EXPECT_FALSE(world.IsChannelPlaying(1));
}

TEST_F(SoundShaderTest, TheCacheKeepsWithinItsBudgetAndDecodesAgainAfterAPurge) {
	Put("sound/a.sndshd", "half { sound/s/half.wav }\nquarter { sound/s/quarter.wav }\n");
	declManagerLocal.Init();
	EXPECT_FLOAT_EQ(Shader("half")->GetTimeLength(), 0.5f);
	EXPECT_FLOAT_EQ(Shader("quarter")->GetTimeLength(), 0.25f);
	// 44100 + 4000 = 48100 bytes. Both lengths were asked for above, half first, which makes it
	// the least recently used.
	EXPECT_EQ(soundSampleCache.BytesUsed(), size_t(11025 * 4 + 2000 * 2));
	// Room for the half-second sample only: the one used longest ago goes, and comes back in place of
	// the other when used again.
	soundSampleCache.SetBudget(11025 * 4);
	// 48100 is over 44100, so half is evicted and the 4000 bytes of quarter remain.
	EXPECT_EQ(soundSampleCache.BytesUsed(), size_t(2000 * 2));
	// Holding both would again take 48100 bytes, so quarter goes this time. The 44100 left equal
	// the budget exactly, which is allowed.
	EXPECT_FLOAT_EQ(Shader("half")->GetTimeLength(), 0.5f) << "decoded again";
	EXPECT_EQ(soundSampleCache.BytesUsed(), size_t(11025 * 4));
	// One sample larger than the whole budget is silent.
	soundSampleCache.Purge();
	soundSampleCache.SetBudget(1000);
	EXPECT_EQ(Shader("half")->GetTimeLength(), 0.0f);
	EXPECT_NE(Common().WarningLines().find("over the sample cache's budget"), std::string::npos);
	// The cache is shared by the whole program, so the default budget is put back for later tests.
	// The purge also has to forget that half failed under the small budget, or the last length
	// would stay 0.
	soundSampleCache.SetBudget(kaSoundSampleCache::DEFAULT_BUDGET);
	Sound_PurgeSamplesForRemount();
	EXPECT_EQ(soundSampleCache.Num(), 0);
	EXPECT_FLOAT_EQ(Shader("half")->GetTimeLength(), 0.5f);
}

TEST_F(SoundShaderTest, ListAndPrintSayWhatTheDeclarationHolds) {
	Put("sound/a.sndshd", "full { minDistance 2 maxDistance 40 volume -6 looping sound/s/half.wav }\n");
	declManagerLocal.Init();
	ASSERT_NE(Shader("full"), nullptr);
	const std::string printed = Run("printSoundShader full");
	// The shader does not set frequencyShift; the 1 printed is its default.
	EXPECT_NE(printed.find("minDistance 2  maxDistance 40  volume -6 dB  frequencyShift 1  looping"), std::string::npos)
	    << printed;
	EXPECT_NE(printed.find("sound/s/half.wav: 22050 Hz, 2 channels, 0.500 s"), std::string::npos) << printed;
	const std::string listed = Run("listSoundShaders");
	EXPECT_NE(listed.find("full"), std::string::npos) << listed;
}

TEST_F(SoundShaderTest, TheSystemsCommandsRestartAndReloadSounds) {
	// The second shader is not looked up in this test, so it must stay out of the counts that
	// reloadSounds prints.
	Put("sound/a.sndshd", "plain { sound/s/quarter.wav }\nunused { sound/s/half.wav }\n");
	declManagerLocal.Init();
	ASSERT_FLOAT_EQ(Shader("plain")->GetTimeLength(), 0.25f);
	// The commands are the program's system's.
	kaSoundSystemLocal &system = soundSystemLocal;
	system.Init();
	kaSoundWorld *world = system.AllocSoundWorld(nullptr);
	world->PlayShaderDirectly("plain", 1);
	EXPECT_EQ(Run("reloadSounds"), "reloadSounds: dropped 1 decoded samples; 1 samples of 1 sound shaders decode again\n");
	// The reload decodes the dropped sample again at once, without waiting for the next use.
	EXPECT_EQ(soundSampleCache.Num(), 1);
	// Searched for, not compared whole, so other text printed during the restart does not matter.
	EXPECT_NE(Run("s_restart").find("Sound system restarted\n"), std::string::npos);
	EXPECT_EQ(static_cast<kaSoundWorldLocal *>(world)->LocalChannel(1).shader, "plain") << "a restart keeps what plays";
	system.FreeSoundWorld(world);
	system.Shutdown();
	EXPECT_EQ(soundSampleCache.Num(), 0);
	// Shutdown takes the command away, so its output prefix no longer appears.
	EXPECT_EQ(Run("reloadSounds").find("reloadSounds:"), std::string::npos) << "gone with the system";
	EXPECT_EQ(Common().WarningLines(), "");
}

// A level load's end keeps the samples of the shaders parsed so far and drops every other.
TEST_F(SoundShaderTest, ALevelLoadDropsTheSamplesNoParsedShaderNames) {
	// The second shader spells half.wav with capitals and backslashes, and it stays unparsed until
	// it is looked up further down.
	Put("sound/a.sndshd", "plain { sound/s/quarter.wav }\nmixed { Sound\\S\\Half.WAV }\n");
	declManagerLocal.Init();
	kaSoundSystemLocal system;
	ASSERT_FLOAT_EQ(Shader("plain")->GetTimeLength(), 0.25f);
	// Asked for directly, by no parsed shader.
	ASSERT_NE(soundSampleCache.Get("sound/s/half.wav"), nullptr);
	// At this point plain is the one shader parsed, so quarter.wav stays and the directly
	// requested half.wav goes.
	system.EndLevelLoad("maps/next.map");
	EXPECT_EQ(soundSampleCache.Num(), 1);
	EXPECT_NE(soundSampleCache.Ready("sound/s/quarter.wav"), nullptr);
	// Ready reports what is already decoded and does not load, unlike Get above; otherwise this
	// check would bring the sample back.
	EXPECT_EQ(soundSampleCache.Ready("sound/s/half.wav"), nullptr);
	// A shader that names it in another case and with backslashes keeps it.
	ASSERT_FLOAT_EQ(Shader("mixed")->GetTimeLength(), 0.5f);
	system.EndLevelLoad("maps/next.map");
	EXPECT_EQ(soundSampleCache.Num(), 2);
	EXPECT_NE(soundSampleCache.Ready("sound/s/half.wav"), nullptr);
}

// Mutes through a reload of the declarations, then unmutes.
class MuteLoggingSystem : public kaSoundSystemLocal {
public:
	// Logs and then passes the call on, so that IsMuted still reflects the real state.
	void SetMute(bool muted) override {
		log.push_back(muted ? "mute" : "unmute");
		kaSoundSystemLocal::SetMute(muted);
	}
	std::vector<std::string> log;
};

TEST_F(SoundShaderTest, DeclarationReloadsMuteTheSoundSystem) {
	Put("sound/a.sndshd", "plain { sound/s/quarter.wav }\n");
	declManagerLocal.Init();
	MuteLoggingSystem system;
	kaSoundSystem *saved = soundSystem;
	// The reload commands reach the sound system through this global pointer. It has to be
	// restored before the local system goes out of scope.
	soundSystem = &system;
	for (const char *line : {"reloadDecls", "reloadDecls all", "reloadFile sound/a.sndshd"}) {
		system.log.clear();
		Run(line);
		// Exactly one mute followed by one unmute; a repeated or unbalanced call fails the
		// comparison.
		EXPECT_EQ(system.log, (std::vector<std::string>{"mute", "unmute"})) << line;
		EXPECT_FALSE(system.IsMuted()) << line;
	}
	// The loop uses EXPECT checks, which do not leave the test, so this line is reached even after
	// a mismatch.
	soundSystem = saved;
	EXPECT_FLOAT_EQ(Shader("plain")->GetTimeLength(), 0.25f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
