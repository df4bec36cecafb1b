// What a player hears, rendered through OpenAL Soft's loopback device and compared with what the
// samples hold, and the device's life on OpenAL Soft's null output.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "sound/SoundCVars.h"
#include "sound/SoundSystemLocal.h"
#include "platform/Sys.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every OpenAL device the tests open by name is OpenAL Soft's null output, never the machine's
// sound card; set before the first OpenAL call of the process.
const bool nullDriver = [] {
	setenv("ALSOFT_DRIVERS", "null", 0);
	return true;
}();

const int RATE = 44100;

std::string Le(unsigned value, int bytes) {
	std::string out;
	for (int i = 0; i < bytes; i++) {
		out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
	}
	return out;
}

// A mono 16-bit WAV file of the given samples.
std::string WavOf(const std::vector<int16_t> &pcm, int rate = RATE) {
	const unsigned data = static_cast<unsigned>(pcm.size() * 2);
	std::string out = "RIFF" + Le(36 + data, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(1, 2) + Le(rate, 4) +
	                  Le(rate * 2, 4) + Le(2, 2) + Le(16, 2) + "data" + Le(data, 4);
	out.append(reinterpret_cast<const char *>(pcm.data()), data);
	return out;
}

std::vector<int16_t> Sine(int frames, double hz, double amplitude) {
	std::vector<int16_t> pcm(static_cast<size_t>(frames));
	for (int i = 0; i < frames; i++) {
		pcm[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / RATE)));
	}
	return pcm;
}

struct Rendered {
	std::vector<float> left, right;

	double Rms(const std::vector<float> &c) const {
		double sum = 0.0;
		for (float v : c) {
			sum += double(v) * v;
		}
		return c.empty() ? 0.0 : std::sqrt(sum / c.size());
	}
	// Both channels' power together: a panned mono source keeps its power.
	double Rms() const { return std::sqrt(Rms(left) * Rms(left) + Rms(right) * Rms(right)); }
	float Peak() const {
		float peak = 0.0f;
		for (size_t i = 0; i < left.size(); i++) {
			peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
		}
		return peak;
	}
	bool Silent() const {
		for (size_t i = 0; i < left.size(); i++) {
			if (left[i] != 0.0f || right[i] != 0.0f) {
				return false;
			}
		}
		return true;
	}
};

class SoundOutputTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedSystem = soundSystem;
		soundSystem = &system;
		s_noSound.SetBool(false);
		s_volume.SetFloat(1.0f);
		s_deviceName.SetString("");
		s_openALHRTF.SetInteger(0);
	}
	void TearDown() override {
		system.FreeSoundWorld(world);
		world = nullptr;
		system.Shutdown();
		soundSystem = savedSystem;
		s_volume.SetFloat(1.0f);
		s_deviceName.SetString("");
		s_openALHRTF.SetInteger(0);
		s_outputLimiter.SetInteger(1);
		DeclFixture::TearDown();
	}
	// Starts the system on the loopback device with the shaders given.
	void Start(const std::string &shaders, bool loopback = true) {
		Put("sound/out.sndshd", shaders);
		declManagerLocal.Init();
		if (loopback) {
			system.hardware.UseLoopback(RATE);
		}
		system.Init();
		world = static_cast<kaSoundWorldLocal *>(system.AllocSoundWorld(nullptr));
		system.SetPlayingSoundWorld(world);
	}
	// Runs the frame, then mixes frames in chunks with a frame between them, as the game does.
	Rendered Render(int frames, int chunk = 2048) {
		Rendered out;
		std::vector<float> mix;
		for (int done = 0; done < frames; done += chunk) {
			system.Render();
			const int n = std::min(chunk, frames - done);
			mix.assign(size_t(n) * 2, 0.0f);
			EXPECT_TRUE(system.hardware.RenderLoopback(mix.data(), n));
			for (int i = 0; i < n; i++) {
				out.left.push_back(mix[2 * i]);
				out.right.push_back(mix[2 * i + 1]);
			}
		}
		return out;
	}
	std::string Run(const char *line) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	kaSoundSystemLocal system;
	kaSoundSystem *savedSystem = nullptr;
	kaSoundWorldLocal *world = nullptr;
};

TEST_F(SoundOutputTest, TheLoopbackOutputOpensWithItsVoicesAndThePrimaryReverb) {
	Start("tone { sound/t/tone.wav }\n");
	kaSoundHardware_OpenAL &hw = system.hardware;
	EXPECT_EQ(Sound_OutputState(), 2);
	EXPECT_NE(hw.device, nullptr);
	EXPECT_NE(hw.context, nullptr);
	EXPECT_EQ(hw.numVoices, kaSoundHardware_OpenAL::MAX_VOICES);
	EXPECT_TRUE(hw.efxAvailable);
	EXPECT_TRUE(hw.efxActive);
	EXPECT_NE(hw.primaryAuxSlot, 0u);
	EXPECT_NE(hw.primaryReverbEffect, 0u);
	EXPECT_EQ(system.IsEAXAvailable(), 1);
	for (int i = 0; i < hw.numVoices; i++) {
		EXPECT_NE(hw.Voice(i)->source, 0u);
		EXPECT_NE(hw.Voice(i)->directFilter, 0u);
	}
	EXPECT_EQ(hw.GetPrimaryAuxEffectSlot(), hw.primaryAuxSlot);
	EXPECT_FALSE(hw.HasAreaReverbResources());
	system.ShutdownHW();
	EXPECT_EQ(hw.device, nullptr);
	EXPECT_EQ(hw.numVoices, 0);
	EXPECT_EQ(system.IsEAXAvailable(), 0);
	EXPECT_EQ(Common().WarningLines(), "");
}

TEST_F(SoundOutputTest, AToneIsHeardAtItsLevelMutedIsSilentAndTheVolumeScalesIt) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping sound/t/tone.wav }\n");
	world->PlayShaderDirectly("tone", 1);
	Render(2048); // the source's fade in
	const Rendered heard = Render(8192);
	// The reference: the test's own samples on a source of its own in the same output, which pans a
	// mono sound to the middle as it pans ours.
	const std::vector<int16_t> pcm = Sine(RATE, 440.0, 0.5);
	ALuint buffer = 0, source = 0;
	alGenBuffers(1, &buffer);
	alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * 2), RATE);
	alGenSources(1, &source);
	alSourcei(source, AL_BUFFER, ALint(buffer));
	alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
	alSourcei(source, AL_LOOPING, AL_TRUE);
	world->PlayShaderDirectly("", 1);
	Render(4096);
	alSourcePlay(source);
	Render(2048);
	const Rendered reference = Render(8192);
	alSourceStop(source);
	alDeleteSources(1, &source);
	alDeleteBuffers(1, &buffer);
	EXPECT_GT(reference.Rms(), 0.1);
	EXPECT_NEAR(20.0 * std::log10(heard.Rms() / reference.Rms()), 0.0, 1.0) << heard.Rms() << " " << reference.Rms();
	world->PlayShaderDirectly("tone", 1);
	Render(4096);
	float gain = -1.0f;
	alGetListenerf(AL_GAIN, &gain);
	EXPECT_EQ(gain, 1.0f);

	system.SetMute(true);
	Render(4096); // the gain's ramp and the limiter's look-ahead
	const Rendered muted = Render(4096);
	EXPECT_TRUE(muted.Silent()) << muted.Peak();
	alGetListenerf(AL_GAIN, &gain);
	EXPECT_EQ(gain, 0.0f);
	system.SetMute(false);
	Render(2048);
	const Rendered unmuted = Render(8192);
	alGetListenerf(AL_GAIN, &gain);
	EXPECT_EQ(gain, 1.0f);

	s_volume.SetFloat(0.5f);
	Render(2048);
	const Rendered half = Render(8192);
	EXPECT_NEAR(half.Rms() / unmuted.Rms(), 0.5, 0.005);
}

TEST_F(SoundOutputTest, ALoopPlaysOnAcrossItsLoopPointAndAStoppedChannelFallsSilent) {
	// 0.1 s holding exactly 44 periods: a seamless loop.
	Put("sound/t/loop.wav", WavOf(Sine(RATE / 10, 440.0, 0.5)));
	Start("loop { looping sound/t/loop.wav }\n");
	world->PlayShaderDirectly("loop", 1);
	const Rendered heard = Render(RATE / 2, 1024);
	double largestStep = 0.0;
	for (size_t i = 1; i < heard.left.size(); i++) {
		largestStep = std::max(largestStep, std::fabs(double(heard.left[i]) - heard.left[i - 1]));
	}
	// The signal's own largest step between samples, with the panning's gain.
	const double ownStep = 2.0 * std::sin(M_PI * 440.0 / RATE) * 0.5;
	EXPECT_GT(largestStep, 0.0);
	EXPECT_LE(largestStep, ownStep * 1.01) << "a jump at the loop point";
	// Stopped: silent once one update has gone by.
	world->PlayShaderDirectly("", 1);
	Render(4096, 1024); // the stop's fade and the limiter's look-ahead
	EXPECT_TRUE(Render(4096).Silent());
	EXPECT_EQ(system.hardware.ActiveVoiceCount(), 0);
}

TEST_F(SoundOutputTest, NinetySevenSoundsPlayNinetySixAndTheQuietestNonLoopingOneGivesWay) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.1)));
	Start("tone { sound/t/tone.wav }\nquiet { volume -12 sound/t/tone.wav }\nloud { looping volume 6 sound/t/tone.wav }\n");
	const kaSoundShader *tone = declManagerLocal.FindSound("tone", false);
	const kaSoundShader *quiet = declManagerLocal.FindSound("quiet", false);
	const kaSoundShader *loud = declManagerLocal.FindSound("loud", false);
	kaSoundEmitter *first = world->AllocSoundEmitter();
	kaSoundEmitter *second = world->AllocSoundEmitter();
	// 48 on each emitter, on channels 1 to 48. The first channel loops (never stolen while others
	// play); the first emitter's channel 8 is the quietest.
	for (int i = 0; i < 96; i++) {
		kaSoundEmitter *emitter = i < 48 ? first : second;
		emitter->StartSound(i == 0 ? loud : i == 7 ? quiet : tone, i % 48 + 1);
	}
	Render(1024, 1024);
	EXPECT_EQ(system.hardware.ActiveVoiceCount(), 96);
	second->StartSound(tone, 50);
	Render(1024, 1024);
	EXPECT_EQ(system.hardware.ActiveVoiceCount(), 96);
	const soundVoiceKey_t &stolen = system.hardware.LastStolen();
	EXPECT_EQ(stolen.emitter, first->Index());
	EXPECT_EQ(stolen.channel, 8);
	// The stolen sound stays gone; the new one plays.
	Render(1024, 1024);
	bool newPlays = false;
	for (int i = 0; i < system.hardware.numVoices; i++) {
		const kaSoundVoice_OpenAL *v = system.hardware.Voice(i);
		EXPECT_FALSE(v->active && v->key.emitter == first->Index() && v->key.channel == 8);
		newPlays |= v->active && v->key.emitter == second->Index() && v->key.channel == 50;
	}
	EXPECT_TRUE(newPlays);
}

// A 60 s Ogg streams through queued buffers with the samples the reference decoder gives.
TEST_F(SoundOutputTest, ALongOggStreamsTheSamplesOggdecGives) {
	const std::string wav = PathOf("long.wav");
	const std::string ogg = PathOf("sound/t/long.ogg");
	const std::string decoded = PathOf("decoded.wav");
	Put("sound/t/x", "");
	// A sweep with a little noise, so that a lag would show.
	const std::string make = "sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 60 sine 200-2000 synth pinknoise amod 0.3 0.7 vol 0.5 2>/dev/null && oggenc -Q -q 6 -o '" +
	                         ogg + "' '" + wav + "' && oggdec -Q -b 16 -o '" + decoded + "' '" + ogg + "'";
	ASSERT_EQ(std::system(make.c_str()), 0) << make;
	std::ifstream in(decoded, std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const size_t data = bytes.find("data");
	ASSERT_NE(data, std::string::npos);
	std::vector<int16_t> reference((bytes.size() - data - 8) / 2);
	std::memcpy(reference.data(), bytes.data() + data + 8, reference.size() * 2);
	ASSERT_GT(reference.size(), size_t(RATE * 59));

	// The output limiter looks 44 frames ahead: it would delay what is compared.
	s_outputLimiter.SetInteger(0);
	Start("long { sound/t/long.ogg }\n");
	world->PlayShaderDirectly("long", 1);
	const int frames = RATE * 10;
	const Rendered heard = Render(frames, 4096);
	ASSERT_TRUE(system.hardware.Voice(0)->streaming);
	// The panning's gain, then the cross-correlation around lag 0 and what is left over.
	auto correlate = [&](int lag) {
		double sum = 0.0;
		for (int i = 1000; i < frames - 1000; i++) {
			sum += double(heard.left[i]) * reference[i + lag] / 32768.0;
		}
		return sum;
	};
	int bestLag = 0;
	for (int lag = -64; lag <= 64; lag++) {
		if (correlate(lag) > correlate(bestLag)) {
			bestLag = lag;
		}
	}
	EXPECT_EQ(bestLag, 0);
	double cross = 0.0, power = 0.0;
	for (int i = 0; i < frames; i++) {
		cross += double(heard.left[i]) * reference[i] / 32768.0;
		power += double(reference[i]) * reference[i] / (32768.0 * 32768.0);
	}
	const double pan = cross / power;
	double residual = 0.0, signal = 0.0;
	for (int i = 0; i < frames; i++) {
		const double want = pan * reference[i] / 32768.0;
		residual += (heard.left[i] - want) * (heard.left[i] - want);
		signal += want * want;
	}
	EXPECT_LT(10.0 * std::log10(residual / signal), -60.0) << "pan " << pan;
}

// OpenAL Soft's null output: monitoring resets on a changed HRTF setting, a device that does not
// open leaves state 3 with one message, and a restart resumes the looping sound.
TEST_F(SoundOutputTest, TheNullDeviceResetsFailsToReopenAndRestartsWithItsLoopingSound) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping sound/t/tone.wav }\n", false);
	kaSoundHardware_OpenAL &hw = system.hardware;
	ASSERT_EQ(Sound_OutputState(), 2);
	world->PlayShaderDirectly("tone", 1);
	system.Render();
	EXPECT_EQ(hw.ActiveVoiceCount(), 1);

	// Past the frame's own look.
	const int t = Sys_Milliseconds() + 100000;
	EXPECT_FALSE(hw.UpdateDeviceMonitoring(t));
	EXPECT_EQ(hw.resetCount, 0) << "nothing changed";
	s_openALHRTF.SetInteger(1);
	EXPECT_FALSE(hw.UpdateDeviceMonitoring(t + 500)) << "at most once a second";
	EXPECT_EQ(hw.resetCount, 0);
	EXPECT_FALSE(hw.UpdateDeviceMonitoring(t + 1000));
	EXPECT_EQ(hw.resetCount, 1);
	EXPECT_EQ(hw.appliedHRTF, 1);
	EXPECT_FALSE(hw.UpdateDeviceMonitoring(t + 2000));
	EXPECT_EQ(hw.resetCount, 1) << "reset once";

	// Another device is asked for: the monitoring asks for a restart, which fails to open it.
	s_deviceName.SetString("no such device");
	EXPECT_TRUE(hw.UpdateDeviceMonitoring(t + 3000));
	std::string out = Run("s_restart");
	EXPECT_EQ(Sound_OutputState(), 3);
	out += Run("s_restart");
	EXPECT_EQ(out.find("no audio output device opened"), out.rfind("no audio output device opened")) << out;
	EXPECT_NE(out.find("no audio output device opened"), std::string::npos) << out;
	EXPECT_FALSE(Sound_RequestOutputRestart());
	system.Render(); // never a crash on a failed device
	EXPECT_EQ(world->LocalChannel(1).shader, "tone") << "the world keeps its sound";

	s_deviceName.SetString("");
	Run("s_restart");
	EXPECT_EQ(Sound_OutputState(), 2);
	system.Render();
	ASSERT_EQ(hw.ActiveVoiceCount(), 1) << "the looping sound plays again";
	ALint state = 0;
	alGetSourcei(hw.Voice(0)->source, AL_SOURCE_STATE, &state);
	EXPECT_EQ(state, AL_PLAYING);
	EXPECT_EQ(Common().WarningLines(), "");
}

// The audio settings' routing of a voice, and the release of the area reverbs, on the loopback
// output's EFX.
TEST_F(SoundOutputTest, AVoiceIsRoutedWetOrDryAndTheAreaReverbsAreReleased) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping sound/t/tone.wav }\n");
	kaSoundHardware_OpenAL &hw = system.hardware;
	ASSERT_TRUE(hw.efxAvailable && hw.efxActive);
	kaSoundVoice_OpenAL &voice = hw.voices[0];
	ASSERT_NE(voice.directFilter, 0u);
	const ALuint slot = hw.GetPrimaryAuxEffectSlot();
	ASSERT_EQ(slot, hw.primaryAuxSlot);

	const struct {
		bool available, active;
		unsigned slot;
		bool ok;
		unsigned send, routedSlot;
	} cases[] = {
	    {true, true, slot, true, voice.sendFilter, slot},
	    {true, true, 0, true, 0, 0},
	    {true, false, slot, true, 0, 0},
	    {false, false, 0, true, 0, 0},
	    {false, true, 0, false, 0, 0},
	    {false, false, slot, false, 0, 0},
	};
	for (const auto &c : cases) {
		SoundSettingsSourceReceipt receipt;
		receipt.source = 12345;
		EXPECT_EQ(voice.ApplyWetDryRoutingChecked(c.available, c.active, c.slot, receipt), c.ok) << c.available << c.active;
		if (!c.ok) {
			EXPECT_EQ(receipt.source, 12345u) << "a refused routing fills no receipt";
			continue;
		}
		EXPECT_EQ(receipt.source, voice.source);
		EXPECT_EQ(receipt.sourceSerial, voice.sourceSerial);
		EXPECT_EQ(receipt.directFilter, c.available ? voice.directFilter : 0u);
		EXPECT_EQ(receipt.sendFilter, c.send);
		EXPECT_EQ(receipt.slot, c.routedSlot);
	}
	kaSoundVoice_OpenAL none;
	SoundSettingsSourceReceipt receipt;
	EXPECT_FALSE(none.ApplyWetDryRoutingChecked(true, true, slot, receipt)) << "no source";

	// Area reverbs the settings made: released, the primary kept, every send taken off.
	auto genEffects = reinterpret_cast<void(AL_APIENTRY *)(ALsizei, ALuint *)>(alGetProcAddress("alGenEffects"));
	auto genSlots = reinterpret_cast<void(AL_APIENTRY *)(ALsizei, ALuint *)>(alGetProcAddress("alGenAuxiliaryEffectSlots"));
	auto isSlot = reinterpret_cast<ALboolean(AL_APIENTRY *)(ALuint)>(alGetProcAddress("alIsAuxiliaryEffectSlot"));
	auto isEffect = reinterpret_cast<ALboolean(AL_APIENTRY *)(ALuint)>(alGetProcAddress("alIsEffect"));
	ASSERT_TRUE(genEffects && genSlots && isSlot && isEffect);
	genSlots(1, &hw.areaReverbSlots[1]);
	genEffects(1, &hw.areaReverbEffects[1]);
	hw.activeAreaReverb = 2;
	hw.reverbSlotIdle[2] = false;
	ASSERT_TRUE(hw.HasAreaReverbResources());
	EXPECT_EQ(hw.GetPrimaryAuxEffectSlot(), hw.areaReverbSlots[1]);
	const ALuint areaSlot = hw.areaReverbSlots[1];
	const ALuint areaEffect = hw.areaReverbEffects[1];
	ASSERT_TRUE(voice.ApplyWetDryRoutingChecked(true, true, areaSlot, receipt));
	Common().Clear();
	hw.ReleaseAreaReverbSlots();
	EXPECT_FALSE(hw.HasAreaReverbResources());
	EXPECT_EQ(hw.activeAreaReverb, 0);
	EXPECT_TRUE(hw.IsReverbSlotIdle(2));
	EXPECT_FALSE(isSlot(areaSlot));
	EXPECT_FALSE(isEffect(areaEffect));
	EXPECT_TRUE(isSlot(hw.primaryAuxSlot));
	EXPECT_EQ(hw.GetPrimaryAuxEffectSlot(), hw.primaryAuxSlot);
	EXPECT_EQ(Common().Output().find("OpenAL error"), std::string::npos) << Common().Output();
}

TEST_F(SoundOutputTest, TheDeviceChoicesStartWithTheDefaultAndQuoteWhatNeedsIt) {
	kaStr labels, values;
	system.hardware.BuildDeviceChoiceStrings("", labels, values);
	// The null output's one device.
	EXPECT_EQ(labels, "\"Default device\";\"No Output\"");
	EXPECT_EQ(values, "\"\";\"No Output\"");
	EXPECT_TRUE(kaSoundHardware_OpenAL::IsDefaultDeviceChoiceValue(""));
	EXPECT_TRUE(kaSoundHardware_OpenAL::IsDefaultDeviceChoiceValue("default"));
	EXPECT_FALSE(kaSoundHardware_OpenAL::IsDefaultDeviceChoiceValue("No Output"));
	const cinematicFrame_t frame = system.ImageForTime(1000, true);
	EXPECT_EQ(frame.imageWidth, 0);
	EXPECT_EQ(frame.image, nullptr);
}

// The world's emitters heard from a placed listener, on a clock of the test's own: each step runs
// the frame 10 ms on and mixes exactly 10 ms of output, so sound time and output stay in step.
class SoundEmitterOutputTest : public SoundOutputTest {
protected:
	static constexpr int STEP_MS = 10;
	static constexpr int STEP_FRAMES = RATE * STEP_MS / 1000;

	void SetUp() override {
		SoundOutputTest::SetUp();
		now = 0;
		system.SetClock([] { return now; });
		// The limiter looks ahead: it would delay the output against the clock.
		s_outputLimiter.SetInteger(0);
	}
	void TearDown() override {
		SoundOutputTest::TearDown();
		s_quadraticFalloff.SetBool(false);
		system.SetClock(nullptr);
	}
	Rendered Steps(int count) {
		Rendered out;
		std::vector<float> mix(size_t(STEP_FRAMES) * 2);
		for (int i = 0; i < count; i++) {
			now += STEP_MS;
			system.Render();
			EXPECT_TRUE(system.hardware.RenderLoopback(mix.data(), STEP_FRAMES));
			for (int f = 0; f < STEP_FRAMES; f++) {
				out.left.push_back(mix[2 * f]);
				out.right.push_back(mix[2 * f + 1]);
			}
		}
		return out;
	}
	// The listener at the origin looking along the yaw (degrees), up +z.
	void Listen(float yaw) {
		const float r = yaw * float(M_PI) / 180.0f;
		kaMat3 axis;
		axis[0] = kaVec3(std::cos(r), std::sin(r), 0.0f);
		axis[1] = kaVec3(-std::sin(r), std::cos(r), 0.0f);
		axis[2] = kaVec3(0.0f, 0.0f, 1.0f);
		world->PlaceListener(kaVec3(0.0f, 0.0f, 0.0f), axis, 1);
	}
	static double Db(double a, double b) { return 20.0 * std::log10(a / b); }

	static int now;
};

int SoundEmitterOutputTest::now = 0;

// The rendered frequency of a channel: zero crossings upwards per second.
double Frequency(const std::vector<float> &c) {
	int crossings = 0;
	for (size_t i = 1; i < c.size(); i++) {
		crossings += c[i - 1] < 0.0f && c[i] >= 0.0f ? 1 : 0;
	}
	return double(crossings) * RATE / double(c.size());
}

TEST_F(SoundEmitterOutputTest, AnEmitterIsHeardFromItsSideOfTheListener) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping minDistance 1 maxDistance 1000 sound/t/tone.wav }\n");
	const kaSoundShader *tone = declManagerLocal.FindSound("tone", false);
	struct Case {
		float yaw;
		kaVec3 at;
		bool left;
	} cases[] = {
	    {0.0f, kaVec3(0.0f, 100.0f, 0.0f), true},    // facing +x, +y is to the left
	    {0.0f, kaVec3(0.0f, -100.0f, 0.0f), false},
	    {90.0f, kaVec3(-100.0f, 0.0f, 0.0f), true},  // facing +y, -x is to the left
	    {90.0f, kaVec3(100.0f, 0.0f, 0.0f), false},
	    {180.0f, kaVec3(0.0f, -100.0f, 0.0f), true}, // facing -x
	};
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	for (const Case &c : cases) {
		Listen(c.yaw);
		emitter->UpdateEmitter(c.at, kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
		emitter->StartSound(tone, 1);
		Steps(10);
		const Rendered heard = Steps(20);
		const double leftOverRight = Db(heard.Rms(heard.left) + 1e-9, heard.Rms(heard.right) + 1e-9);
		EXPECT_GT(c.left ? leftOverRight : -leftOverRight, 12.0) << c.yaw << " " << c.at.x << "," << c.at.y;
		emitter->StopSound(1);
		Steps(10);
	}
}

TEST_F(SoundEmitterOutputTest, DistanceFallsOffLinearlyOrQuadraticallyBetweenTheShadersDistances) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping minDistance 100 maxDistance 1100 sound/t/tone.wav }\n");
	const kaSoundShader *tone = declManagerLocal.FindSound("tone", false);
	Listen(0.0f);
	// The whole shader volume: the same shader played from the listener's place.
	world->PlayShaderDirectly("tone", 1);
	Steps(10);
	const double full = Steps(20).Rms();
	world->PlayShaderDirectly("", 1);
	Steps(10);
	ASSERT_GT(full, 0.1);

	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	emitter->StartSound(tone, 1);
	struct Case {
		float distance;
		bool quadratic;
		double gain;
	} cases[] = {
	    {100.0f, false, 1.0}, {350.0f, false, 0.75}, {600.0f, false, 0.5}, {850.0f, false, 0.25},
	    {1100.0f, false, 0.0}, {1500.0f, false, 0.0}, {600.0f, true, 0.25}, {50.0f, true, 1.0},
	};
	for (const Case &c : cases) {
		s_quadraticFalloff.SetBool(c.quadratic);
		// Straight ahead: panned to the middle as the listener's own sound is.
		emitter->UpdateEmitter(kaVec3(c.distance, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
		Steps(10);
		const Rendered heard = Steps(20);
		if (c.gain == 0.0) {
			EXPECT_TRUE(heard.Silent()) << c.distance << " " << heard.Peak();
		} else {
			EXPECT_NEAR(Db(heard.Rms(), full), Db(c.gain, 1.0), 0.5) << c.distance << (c.quadratic ? " quadratic" : "");
		}
	}
}

TEST_F(SoundEmitterOutputTest, PauseHoldsTheSoundAtItsSampleAndSlowMotionLowersThePitch) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping sound/t/tone.wav }\n");
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	emitter->StartSound(declManagerLocal.FindSound("tone", false), 1);
	Steps(20);
	ASSERT_EQ(system.hardware.ActiveVoiceCount(), 1);
	const ALuint source = system.hardware.Voice(0)->source;

	world->Pause();
	Steps(2); // the pause's fade
	ALint before = 0;
	alGetSourcei(source, AL_SAMPLE_OFFSET, &before);
	EXPECT_TRUE(Steps(20).Silent());
	ALint held = 0;
	alGetSourcei(source, AL_SAMPLE_OFFSET, &held);
	EXPECT_EQ(held, before);
	world->UnPause();
	Steps(1);
	ALint after = 0;
	alGetSourcei(source, AL_SAMPLE_OFFSET, &after);
	EXPECT_EQ(after, before + STEP_FRAMES) << "goes on from where it stopped";
	EXPECT_GT(Steps(10).Rms(), 0.1);

	EXPECT_NEAR(Frequency(Steps(50).left), 440.0, 2.0);
	world->SetSlowmoSpeed(0.5f);
	Steps(2);
	EXPECT_NEAR(Frequency(Steps(50).left), 220.0, 2.0);
}

TEST_F(SoundEmitterOutputTest, TheAmplitudeHistoryIsThePeakOfWhatIsHeard) {
	// A 440 Hz tone whose level climbs and falls, so that each frame's peak differs.
	std::vector<int16_t> pcm(static_cast<size_t>(RATE));
	for (int i = 0; i < RATE; i++) {
		const double envelope = 0.1 + 0.8 * std::fabs(std::sin(M_PI * 1.5 * i / RATE));
		pcm[size_t(i)] = int16_t(std::lround(envelope * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / RATE)));
	}
	Put("sound/t/swell.wav", WavOf(pcm));
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("swell { volume -3 sound/t/swell.wav }\ntone { looping volume -3 sound/t/tone.wav }\n");
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	const kaSoundShader *swell = declManagerLocal.FindSound("swell", false);
	// The output's own panning law, which no amplitude knows of: what a steady tone of known
	// amplitude comes out at in the middle.
	emitter->StartSound(declManagerLocal.FindSound("tone", false), 2);
	Steps(10);
	const Rendered steady = Steps(20);
	emitter->StopSound(2);
	Steps(10);
	double steadyPeak = 0.0;
	for (size_t i = 0; i < steady.left.size(); i++) {
		steadyPeak = std::max(steadyPeak, std::hypot(double(steady.left[i]), double(steady.right[i])));
	}
	const double panning = steadyPeak / (0.5 * std::pow(10.0, -3.0 / 20.0));
	EXPECT_NEAR(panning, 1.0, 0.2);
	emitter->StartSound(swell, 2);
	const Rendered heard = Steps(60);
	const int count = 30;
	float history[count];
	emitter->AmplitudeHistory(0, history, count);
	float onChannel[count];
	emitter->AmplitudeHistory(2, onChannel, count);
	float otherChannel[count];
	emitter->AmplitudeHistory(3, otherChannel, count);
	const double frame = RATE / 60.0;
	for (int j = 0; j < count; j++) {
		// The frame (count - 1 - j) frames back from the end of what was rendered; the power of
		// both channels together, which the middle's panning keeps.
		const double end = double(heard.left.size()) - (count - 1 - j) * frame;
		double peak = 0.0;
		for (size_t i = size_t(end - frame); i < size_t(end); i++) {
			peak = std::max(peak, std::sqrt(double(heard.left[i]) * heard.left[i] + double(heard.right[i]) * heard.right[i]));
		}
		EXPECT_NEAR(history[j] * panning, peak, 0.05) << j;
		EXPECT_EQ(onChannel[j], history[j]);
		EXPECT_EQ(otherChannel[j], 0.0f);
	}
	EXPECT_GT(emitter->CurrentAmplitude(), 0.05f);
	emitter->StopSound(2);
	EXPECT_EQ(emitter->CurrentAmplitude(), 0.0f);
	// Nothing for no buffer or no count.
	emitter->AmplitudeHistory(0, nullptr, 4);
	emitter->AmplitudeHistory(0, history, 0);
}

// A shader's frequency shift is the file's: one far past any pitch still gives an amplitude, of
// the whole sample for a loop, and a one-shot so fast it has played out is silent.
TEST_F(SoundEmitterOutputTest, AFrequencyShiftPastAnyPitchStillGivesAnAmplitude) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("fastLoop { looping frequencyShift 1e30 sound/t/tone.wav }\n"
	      "fastOnce { frequencyShift 1e30 sound/t/tone.wav }\n");
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	emitter->StartSound(declManagerLocal.FindSound("fastLoop", false), 1);
	emitter->StartSound(declManagerLocal.FindSound("fastOnce", false), 2);
	Steps(3);
	float loop = -1.0f;
	emitter->AmplitudeHistory(1, &loop, 1);
	EXPECT_NEAR(loop, 0.5f * s_volume.GetFloat(), 0.01f);
	float once = -1.0f;
	emitter->AmplitudeHistory(2, &once, 1);
	EXPECT_EQ(once, 0.0f);
}

TEST_F(SoundEmitterOutputTest, AnyChannelTakesAFreeOneAndStoppingAnyStopsThemAll) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping sound/t/tone.wav }\nshort { sound/t/tone.wav }\n");
	const kaSoundShader *tone = declManagerLocal.FindSound("tone", false);
	auto *emitter = static_cast<kaSoundEmitterLocal *>(world->AllocSoundEmitter());
	auto playing = [&] {
		std::string on;
		for (int i = 0; i < kaSoundEmitterLocal::MAX_CHANNELS; i++) {
			on += emitter->ChannelPlaying(i) ? std::to_string(i) + " " : "";
		}
		return on;
	};
	emitter->StartSound(tone, 0);
	emitter->StartSound(tone, -1);
	emitter->StartSound(tone, 5);
	emitter->StartSound(tone, 0);
	EXPECT_EQ(playing(), "1 2 3 5 ");
	EXPECT_EQ(emitter->StartSound(tone, 64), 0);
	EXPECT_EQ(playing(), "1 2 3 5 ");
	// A one-shot sound that ran out leaves its channel free.
	emitter->StopSound(2);
	EXPECT_EQ(playing(), "1 3 5 ");
	emitter->StartSound(declManagerLocal.FindSound("short", false), 0);
	EXPECT_EQ(playing(), "1 2 3 5 ");
	Steps(110);
	EXPECT_EQ(playing(), "1 3 5 ");
	emitter->StopSound(0);
	EXPECT_EQ(playing(), "");
}

TEST_F(SoundEmitterOutputTest, PositionsThatAreNotNumbersAreIgnoredWithOneWarning) {
	Put("sound/t/tone.wav", WavOf(Sine(RATE, 440.0, 0.5)));
	Start("tone { looping minDistance 1 maxDistance 1000 sound/t/tone.wav }\n");
	Listen(0.0f);
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	emitter->UpdateEmitter(kaVec3(0.0f, 100.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
	emitter->StartSound(declManagerLocal.FindSound("tone", false), 1);
	Steps(10);
	Common().Clear();
	const float nan = std::nanf("");
	const float inf = INFINITY;
	emitter->UpdateEmitter(kaVec3(nan, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
	emitter->UpdateEmitter(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, inf, 0.0f), 0, nullptr);
	emitter->UpdateEmitter(kaVec3(inf, -inf, nan), kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
	const Rendered heard = Steps(20);
	const std::string warnings = Common().WarningLines();
	EXPECT_NE(warnings.find("not a number is ignored"), std::string::npos) << warnings;
	EXPECT_EQ(warnings.find("not a number"), warnings.rfind("not a number")) << "one warning: " << warnings;
	EXPECT_EQ(static_cast<kaSoundEmitterLocal *>(emitter)->origin, kaVec3(0.0f, 100.0f, 0.0f));
	EXPECT_GT(Db(heard.Rms(heard.left), heard.Rms(heard.right) + 1e-9), 12.0) << "still heard where it was";
}

// A one-shot is heard whole however long the frame after its start ran: the world's clock runs a
// frame ahead of the output, so a sound shorter than that frame (the menus' tick on a slow machine)
// was over by the clock before it was heard, and a longer one lost its last frame. One that ran out
// while its world was not heard is not played once the world is heard again.
TEST_F(SoundEmitterOutputTest, AOneShotIsHeardWholeHoweverLongTheFrameAfterItsStart) {
	const std::vector<int16_t> pcm = Sine(RATE * 3 / 100, 1000.0, 0.5);
	Put("sound/t/tick.wav", WavOf(pcm));
	Start("tick { sound/t/tick.wav }\n");
	Listen(0.0f);
	// The whole sample played from the listener's place on a source of the test's own.
	ALuint buffer = 0, source = 0;
	alGenBuffers(1, &buffer);
	alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * 2), RATE);
	alGenSources(1, &source);
	alSourcei(source, AL_BUFFER, ALint(buffer));
	alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
	alSourcePlay(source);
	const double whole = Steps(20).Rms();
	alDeleteSources(1, &source);
	alDeleteBuffers(1, &buffer);
	ASSERT_GT(whole, 0.01);

	const kaSoundShader *tick = declManagerLocal.FindSound("tick", false);
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	// At the listener and its own: heard from its place, as the local channels are.
	emitter->UpdateEmitter(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f), 1, nullptr);
	struct Case {
		int frameMs;
		bool onEmitter;
	} cases[] = {{10, false}, {50, false}, {250, false}, {10, true}, {50, true}};
	for (const Case &c : cases) {
		if (c.onEmitter) {
			emitter->StartSound(tick, 1);
		} else {
			world->PlayShaderDirectly("tick", 1);
		}
		now += c.frameMs - STEP_MS;
		const Rendered heard = Steps(20);
		EXPECT_NEAR(Db(heard.Rms() + 1e-9, whole), 0.0, 0.5) << c.frameMs << " ms" << (c.onEmitter ? " emitter" : "");
		EXPECT_EQ(system.hardware.ActiveVoiceCount(), 0);
	}

	kaSoundWorld *other = system.AllocSoundWorld(nullptr);
	other->PlayShaderDirectly("tick", 1);
	Steps(10);
	system.SetPlayingSoundWorld(other);
	EXPECT_TRUE(Steps(10).Silent());
	// Started as its world becomes heard (a menu opening with its sound): heard whole.
	system.SetPlayingSoundWorld(world);
	Steps(1);
	other->PlayShaderDirectly("tick", 2);
	system.SetPlayingSoundWorld(other);
	EXPECT_NEAR(Db(Steps(20).Rms() + 1e-9, whole), 0.0, 0.5);
	system.SetPlayingSoundWorld(world);
	system.FreeSoundWorld(other);
}

// A freed emitter's streaming voice stops at the next frame, and nothing reads the sample once the
// cache drops it (the sanitizer build watches the reads).
TEST_F(SoundEmitterOutputTest, AnEmitterFreedMidStreamStopsItsVoice) {
	Put("sound/t/long.wav", WavOf(Sine(RATE * 6, 440.0, 0.5)));
	Start("long { sound/t/long.wav }\n");
	kaSoundEmitter *emitter = world->AllocSoundEmitter();
	emitter->StartSound(declManagerLocal.FindSound("long", false), 1);
	Steps(20);
	ASSERT_EQ(system.hardware.ActiveVoiceCount(), 1);
	ASSERT_TRUE(system.hardware.Voice(0)->streaming);
	const int index = emitter->Index();
	emitter->Free(true);
	Sound_PurgeSamplesForRemount();
	Steps(1);
	EXPECT_EQ(system.hardware.ActiveVoiceCount(), 0);
	Steps(2);
	EXPECT_TRUE(Steps(10).Silent());
	EXPECT_EQ(emitter->CurrentAmplitude(), 0.0f);
	// The index is handed out again, to a fresh emitter.
	kaSoundEmitter *again = world->AllocSoundEmitter();
	EXPECT_EQ(again->Index(), index);
	EXPECT_EQ(again->CurrentAmplitude(), 0.0f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
