#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/JobSystem.h"

// Decoded sound: interleaved signed 16-bit frames.
struct soundDecoded_t {
	int channels = 0;
	int rate = 0;
	int64_t frames = 0;
	std::vector<int16_t> pcm;
	// The loudest magnitude of each SOUND_PEAK_BLOCK frames, all channels, so a peak over a long
	// stretch costs blocks rather than frames; empty until built.
	std::vector<uint16_t> blockPeaks;

	size_t Bytes() const { return pcm.size() * sizeof(int16_t); }
	double Seconds() const { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }
};

const int64_t SOUND_PEAK_BLOCK = 256;

// Fills blockPeaks from pcm.
void Sound_BuildBlockPeaks(soundDecoded_t &decoded);
// The loudest magnitude (0 to 32768) of frames [begin, end), which must lie within the sample;
// through the block peaks where they are built, frame by frame otherwise.
int Sound_PeakBetween(const soundDecoded_t &decoded, int64_t begin, int64_t end);
// As Sound_PeakBetween for frames [begin, end) of the sample played over and over (frame f is
// frame f % frames); a window as long as the sample or longer is the whole sample.
int Sound_LoopedPeakBetween(const soundDecoded_t &decoded, int64_t begin, int64_t end);

// The highest sample rate a sample may state.
const int SOUND_MAX_SAMPLE_RATE = 192000;

// RIFF WAVE files of 8- or 16-bit PCM, mono or stereo, at any rate up to SOUND_MAX_SAMPLE_RATE.
// No size the file states is trusted: a chunk that runs past the end, or a decoded size over
// maxBytes, fails with the reason in error. 8-bit samples become (value - 128) * 256.
bool Sound_DecodeWav(const uint8_t *data, size_t length, size_t maxBytes, soundDecoded_t &out, std::string &error);
// Ogg Vorbis files, mono or stereo, through stb_vorbis; decoding stops with a failure as soon as
// the output would pass maxBytes.
bool Sound_DecodeOgg(const uint8_t *data, size_t length, size_t maxBytes, soundDecoded_t &out, std::string &error);
// Picks the decoder by the name's extension (".wav" or ".ogg").
bool Sound_DecodeSample(const char *name, const uint8_t *data, size_t length, size_t maxBytes, soundDecoded_t &out,
                        std::string &error);

// One sample of the cache: read on the main thread, decoded on a job worker.
struct soundSample_t {
	std::string name;
	std::vector<uint8_t> file; // the file's bytes until the decode ran
	soundDecoded_t decoded;
	std::string error; // why it decoded to nothing; warned about once, on the main thread
	bool decodedOk = false;
	bool warned = false;
	bool finished = false;  // the decode's results are in and were looked at
	uint64_t lastUse = 0;
	size_t budget = 0;
	kaJobList job; // last member: destroyed (cancelled and waited for) before what the job writes
};

// The decoded samples the shaders play, by file name, within a memory budget: over it, the samples
// used longest ago are dropped (and decoded again when next used); one sample larger than the whole
// budget decodes to nothing with a warning. Main thread only; the workers only decode.
class kaSoundSampleCache {
public:
	static constexpr size_t DEFAULT_BUDGET = size_t(256) << 20;

	// The sample, its decode queued when it is new; null for a name that is no sample file.
	std::shared_ptr<soundSample_t> Request(const char *name);
	// The decoded sound (waiting for its decode), null when it decodes to nothing.
	const soundDecoded_t *Get(const char *name);
	// The decoded sound once its decode is done, else null: never waits for one and starts none, so
	// a frame may ask it of every sound it shows.
	const soundDecoded_t *Ready(const char *name);
	void Purge();
	// Drops every sample whose name is not in keep.
	void PurgeExcept(const std::vector<std::string> &keep);
	void SetBudget(size_t bytes);
	size_t Budget() const { return budget; }
	size_t BytesUsed() const { return usedBytes; }
	int Num() const { return static_cast<int>(samples.size()); }

private:
	void Finish(soundSample_t &sample);
	void KeepWithinBudget(const soundSample_t *keep);
	void Erase(std::map<std::string, std::shared_ptr<soundSample_t>>::iterator &it);

	std::map<std::string, std::shared_ptr<soundSample_t>> samples;
	size_t budget = DEFAULT_BUDGET;
	size_t usedBytes = 0; // of the finished samples
	uint64_t useClock = 0;
};

extern kaSoundSampleCache soundSampleCache;
