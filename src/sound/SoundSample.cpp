// Sample files: our own RIFF WAVE reader, Ogg Vorbis through stb_vorbis, and the decoded-sample
// cache whose decodes run on job workers.

#include "sound/SoundSample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <strings.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"

// Its map, byte count and use clock have no lock, hence the rule that only the main thread calls
// it.
kaSoundSampleCache soundSampleCache;

namespace {

// Built byte by byte, so it works at odd addresses and on either byte order: 44 AC 00 00 gives
// 0xAC44, which is 44100. The caller must have checked that four bytes are there.
uint32_t Le32(const uint8_t *p) {
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t *p) {
	return uint16_t(p[0] | p[1] << 8);
}

const int WAVE_FORMAT_PCM = 1;
const int WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Returns false so that a decoder can store its reason and leave in one statement; for a cached
// sample the reason ends up in the warning from Finish.
bool Fail(std::string &error, const char *reason) {
	error = reason;
	return false;
}

// Plain C: job workers call it, and the engine's strings allocate from the main thread's heap.
bool HasExtension(const char *name, const char *extension) {
	const char *dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
	// A dot counts only when no slash follows it, so "music.ogg/theme" has no extension, and
	// "HIT.WAV" matches "wav" because case is ignored.
	return dot != nullptr && std::strchr(dot, '/') == nullptr && strcasecmp(dot + 1, extension) == 0;
}

} // namespace

// Walks the chunks, keeps the format from "fmt " and converts at the first "data" chunk, where it
// returns. Every failure comes before out is filled, so a failed call leaves it empty.
bool Sound_DecodeWav(const uint8_t *data, size_t length, size_t maxBytes, soundDecoded_t &out, std::string &error) {
	out = soundDecoded_t{};
	if (data == nullptr || length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
		return Fail(error, "not a RIFF WAVE file");
	}
	int channels = 0;
	uint32_t rate = 0;
	int bits = 0;
	int blockAlign = 0;
	bool haveFormat = false;
	size_t offset = 12;
	// offset never passes length here: it starts at 12 with at least 12 bytes present, and the
	// check at the loop's end stops it. The unsigned subtraction therefore cannot wrap.
	while (length - offset >= 8) {
		const uint8_t *chunk = data + offset;
		const size_t size = Le32(chunk + 4);
		const size_t body = offset + 8;
		const bool isFormat = std::memcmp(chunk, "fmt ", 4) == 0;
		const bool isData = std::memcmp(chunk, "data", 4) == 0;
		// Compared against what is left rather than by adding size to body, so a huge stated size
		// cannot overflow the test.
		if (size > length - body) {
			if (isFormat) {
				return Fail(error, "its \"fmt \" chunk runs past the end of the file");
			}
			if (isData) {
				return Fail(error, "its \"data\" chunk runs past the end of the file");
			}
			// A cut chunk of another kind only ends the walk; the message after the loop then
			// tells which needed chunk was not found.
			break;
		}
		if (isFormat) {
			if (size < 16) {
				return Fail(error, "its \"fmt \" chunk is too short");
			}
			int format = Le16(data + body);
			channels = Le16(data + body + 2);
			rate = Le32(data + body + 4);
			blockAlign = Le16(data + body + 12);
			bits = Le16(data + body + 14);
			if (format == WAVE_FORMAT_EXTENSIBLE) {
				// The sub-format's first two bytes are the plain format tag.
				if (size < 40) {
					return Fail(error, "its extensible \"fmt \" chunk is too short");
				}
				format = Le16(data + body + 24);
			}
			if (format != WAVE_FORMAT_PCM) {
				return Fail(error, "it is not PCM");
			}
			if (channels == 0) {
				return Fail(error, "it has no channels");
			}
			if (channels > 2) {
				return Fail(error, "it has more than two channels");
			}
			if (rate == 0) {
				return Fail(error, "its sample rate is 0");
			}
			if (rate > uint32_t(SOUND_MAX_SAMPLE_RATE)) {
				return Fail(error, "its sample rate is over 192000 Hz");
			}
			if (bits != 8 && bits != 16) {
				return Fail(error, "it is neither 8- nor 16-bit");
			}
			// 16-bit stereo must state 2 * 16 / 8 = 4. This also keeps the division by blockAlign
			// below from being by zero, and the conversion loops from reading past the chunk.
			if (blockAlign != channels * bits / 8) {
				return Fail(error, "its block size does not match its channels and bits");
			}
			haveFormat = true;
		} else if (isData) {
			if (!haveFormat) {
				return Fail(error, "its \"data\" chunk comes before its \"fmt \" chunk");
			}
			// Rounds down, so a partial last frame is dropped: 10 bytes of 16-bit stereo give 2
			// frames.
			const size_t frames = size / size_t(blockAlign);
			// The budget is for 16-bit output, so 1000 bytes of 8-bit sound count as 2000.
			if (frames * size_t(channels) * sizeof(int16_t) > maxBytes) {
				return Fail(error, "its decoded length is over the sample cache's budget");
			}
			out.channels = channels;
			out.rate = int(rate);
			out.frames = int64_t(frames);
			out.pcm.resize(frames * size_t(channels));
			const uint8_t *pcm = data + body;
			if (bits == 8) {
				for (size_t i = 0; i < out.pcm.size(); i++) {
					// 8-bit samples are unsigned with silence at 128: 0 becomes -32768, 128
					// becomes 0 and 255 becomes 32512.
					out.pcm[i] = int16_t((int(pcm[i]) - 128) * 256);
				}
			} else {
				for (size_t i = 0; i < out.pcm.size(); i++) {
					out.pcm[i] = int16_t(Le16(pcm + 2 * i));
				}
			}
			return true;
		}
		// Chunks are padded to an even size; the pad of the last one may be missing.
		offset = body + size + (size & 1);
		// Only a missing pad byte gets here, since size itself was checked above.
		if (offset > length) {
			break;
		}
	}
	return Fail(error, haveFormat ? "it has no \"data\" chunk" : "it has no \"fmt \" chunk");
}

namespace {

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, from 0, continued
// from crc over the bytes.
uint32_t OggCrc(uint32_t crc, const uint8_t *p, size_t n) {
	// Built on the first call. C++ makes other threads wait while a local static is initialised,
	// which matters because decode jobs may run at the same time.
	static const auto table = [] {
		struct crcTable_t {
			uint32_t v[256];
		} t{};
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t r = i << 24;
			for (int k = 0; k < 8; k++) {
				r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
			}
			t.v[i] = r;
		}
		return t;
	}();
	for (size_t i = 0; i < n; i++) {
		crc = (crc << 8) ^ table.v[((crc >> 24) ^ p[i]) & 0xff];
	}
	return crc;
}

// What stb_vorbis trusts without checking: every page whole, of one stream and with its checksum
// right; the identification header's channels, rate and block sizes; the comment header's lengths
// within their packet. The file is refused before the decoder sees it otherwise.
bool CheckOggVorbis(const uint8_t *data, size_t length, std::string &error) {
	// The header packets are gathered here because one may span several segments and pages. packet
	// counts the finished ones and ends the gathering at 3, while the page checks go on to the end
	// of the file.
	std::string packets[3];
	int packet = 0;
	uint32_t serial = 0;
	size_t offset = 0;
	for (int page = 0; offset < length; page++) {
		const uint8_t *p = data + offset;
		const size_t left = length - offset;
		if (left < 27 || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) {
			return Fail(error, "it is not a sequence of Ogg pages");
		}
		const size_t segments = p[26];
		if (left < 27 + segments) {
			return Fail(error, "its last Ogg page is cut");
		}
		size_t body = 0;
		// The segment table holds one length byte for each segment, so a body has at most 255 *
		// 255 = 65025 bytes.
		for (size_t i = 0; i < segments; i++) {
			body += p[27 + i];
		}
		const size_t size = 27 + segments + body;
		if (left < size) {
			return Fail(error, "its last Ogg page is cut");
		}
		// The checksum runs over the header, its own field taken as zero, then the body.
		uint8_t header[27 + 255];
		// A copy, because the checksum field must be zeroed and the input is const. The array fits
		// the largest header, as the segment count is a single byte.
		std::memcpy(header, p, 27 + segments);
		std::memset(header + 22, 0, 4);
		const uint32_t stated = Le32(p + 22);
		const uint32_t whole = OggCrc(OggCrc(0, header, 27 + segments), p + 27 + segments, body);
		if (whole != stated) {
			return Fail(error, "an Ogg page's checksum is wrong");
		}
		const uint32_t pageSerial = Le32(p + 14);
		if (page == 0) {
			serial = pageSerial;
		} else if (pageSerial != serial) {
			return Fail(error, "it holds more than one Ogg stream");
		}
		// The first three packets are the headers.
		const uint8_t *segment = p + 27 + segments;
		for (size_t i = 0; i < segments && packet < 3; i++) {
			packets[packet].append(reinterpret_cast<const char *>(segment), p[27 + i]);
			segment += p[27 + i];
			// A segment of 255 bytes goes on in the next one and a shorter one ends the packet:
			// 600 bytes are stored as 255, 255, 90, and 510 bytes as 255, 255, 0.
			if (p[27 + i] < 255) {
				packet++;
			}
		}
		// The loop ends only when offset reaches length exactly, so stray bytes after the last
		// page fail as a bad page.
		offset += size;
	}
	if (packet < 3) {
		return Fail(error, "its Vorbis headers are incomplete");
	}
	const std::string &id = packets[0];
	if (id.size() < 30 || id.compare(0, 7, "\x01vorbis") != 0) {
		return Fail(error, "its first packet is no Vorbis identification header");
	}
	const uint8_t *idp = reinterpret_cast<const uint8_t *>(id.data());
	const int channels = idp[11];
	const uint32_t rate = Le32(idp + 12);
	// One byte holds both block sizes as powers of two: 0xB8 gives small 8 and large 11, blocks of
	// 256 and 2048 samples.
	const int small = idp[28] & 15;
	const int large = idp[28] >> 4;
	if (Le32(idp + 7) != 0 || channels == 0 || rate == 0 || small < 6 || large > 13 || small > large ||
	    (idp[29] & 1) == 0) {
		return Fail(error, "its Vorbis identification header is malformed");
	}
	const std::string &comments = packets[1];
	if (comments.size() < 7 || comments.compare(0, 7, "\x03vorbis") != 0) {
		return Fail(error, "its second packet is no Vorbis comment header");
	}
	const uint8_t *cp = reinterpret_cast<const uint8_t *>(comments.data());
	size_t at = 7;
	// Reads one length field. at never passes the packet's size, because each length is compared
	// with what is left before it is added, so the subtraction cannot wrap.
	const auto take = [&](uint32_t &value) {
		if (comments.size() - at < 4) {
			return false;
		}
		value = Le32(cp + at);
		at += 4;
		return true;
	};
	uint32_t vendor = 0;
	uint32_t count = 0;
	if (!take(vendor) || vendor > comments.size() - at) {
		return Fail(error, "its Vorbis comment header is malformed");
	}
	at += vendor;
	// Each comment takes at least its own four length bytes, so a count above a quarter of the
	// remaining bytes cannot be true.
	if (!take(count) || count > (comments.size() - at) / 4) {
		return Fail(error, "its Vorbis comment header is malformed");
	}
	for (uint32_t i = 0; i < count; i++) {
		uint32_t size = 0;
		if (!take(size) || size > comments.size() - at) {
			return Fail(error, "its Vorbis comment header is malformed");
		}
		at += size;
	}
	// Only the packet's type and name are checked; reading the setup itself is left to stb_vorbis.
	if (packets[2].size() < 7 || packets[2].compare(0, 7, "\x05vorbis") != 0) {
		return Fail(error, "its third packet is no Vorbis setup header");
	}
	return true;
}

} // namespace

// Checks pages and headers first, then decodes piece by piece into out.pcm. Failures after the
// decoder is open go through ok, so that closing it and emptying out happen in one place.
bool Sound_DecodeOgg(const uint8_t *data, size_t length, size_t maxBytes, soundDecoded_t &out, std::string &error) {
	out = soundDecoded_t{};
	// stb_vorbis takes the length as an int, hence the upper limit.
	if (data == nullptr || length == 0 || length > size_t(INT32_MAX)) {
		return Fail(error, "not an Ogg Vorbis file");
	}
	if (!CheckOggVorbis(data, length, error)) {
		return false;
	}
	// The decoder works in an arena of its own: a hostile setup header cannot make it allocate more,
	// and what a failed open leaves goes with the arena.
	const int ARENA_BYTES = 4 << 20;
	// About 64 bytes of PCM a byte of Vorbis: well past what its encoder gives music or speech.
	const size_t OGG_RESERVE_VALUES_PER_BYTE = 32;
	std::unique_ptr<char[]> arena(new char[ARENA_BYTES]);
	stb_vorbis_alloc alloc;
	alloc.alloc_buffer = arena.get();
	alloc.alloc_buffer_length_in_bytes = ARENA_BYTES;
	int vorbisError = 0;
	stb_vorbis *vorbis = stb_vorbis_open_memory(data, int(length), &vorbisError, &alloc);
	if (vorbis == nullptr) {
		return Fail(error, vorbisError == VORBIS_outofmem ? "its Vorbis setup is larger than a sample may use"
		                                                  : "not an Ogg Vorbis file");
	}
	const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
	bool ok = true;
	if (info.channels < 1 || info.channels > 2) {
		ok = Fail(error, "it has neither one nor two channels");
	} else if (info.sample_rate < 1 || info.sample_rate > unsigned(SOUND_MAX_SAMPLE_RATE)) {
		ok = Fail(error, "its sample rate is 0 or over 192000 Hz");
	}
	if (ok) {
		out.channels = info.channels;
		out.rate = int(info.sample_rate);
		// The stated length (the last page's granule, which the file's maker sets) only sizes the first
		// allocation, never past the budget nor past a generous ratio to the file's own size; a longer
		// stream grows the buffer as it decodes.
		const size_t stated = size_t(stb_vorbis_stream_length_in_samples(vorbis)) * size_t(info.channels);
		// A 1000-byte file that claims hours of sound reserves at most 32000 values, or 64000
		// bytes.
		out.pcm.reserve(std::min({stated, maxBytes / sizeof(int16_t), length * OGG_RESERVE_VALUES_PER_BYTE}));
		const int CHUNK_FRAMES = 4096;
		int16_t buffer[CHUNK_FRAMES * 2];
		for (;;) {
			// The size passed is in values, 8192 for stereo, while the result is in frames, so it
			// is multiplied by the channels below.
			const int frames = stb_vorbis_get_samples_short_interleaved(vorbis, info.channels, buffer,
			                                                            CHUNK_FRAMES * info.channels);
			if (frames <= 0) {
				break;
			}
			const size_t values = size_t(frames) * size_t(info.channels);
			// Tested before the insert, so pcm never holds more than the budget.
			if ((out.pcm.size() + values) * sizeof(int16_t) > maxBytes) {
				ok = Fail(error, "its decoded length is over the sample cache's budget");
				break;
			}
			out.pcm.insert(out.pcm.end(), buffer, buffer + values);
		}
		// An error fails the sample only when nothing was decoded; otherwise the sound up to that
		// point is kept.
		if (ok && stb_vorbis_get_error(vorbis) != VORBIS__no_error && out.pcm.empty()) {
			ok = Fail(error, "its Vorbis stream does not decode");
		}
	}
	stb_vorbis_close(vorbis);
	if (!ok) {
		out = soundDecoded_t{};
		return false;
	}
	// The cache counts the samples held, so the sample keeps no room beyond them.
	out.pcm.shrink_to_fit();
	out.frames = int64_t(out.pcm.size() / size_t(out.channels));
	return true;
}

bool Sound_DecodeSample(const char *name, const uint8_t *data, size_t length, size_t maxBytes, soundDecoded_t &out,
                        std::string &error) {
	if (HasExtension(name, "wav")) {
		return Sound_DecodeWav(data, length, maxBytes, out, error);
	}
	if (HasExtension(name, "ogg")) {
		return Sound_DecodeOgg(data, length, maxBytes, out, error);
	}
	// The decoders empty out themselves; a name that fits neither has to have it done here.
	out = soundDecoded_t{};
	return Fail(error, "it is neither a .wav nor an .ogg file");
}

namespace {

int PlainPeak(const soundDecoded_t &d, int64_t begin, int64_t end) {
	int peak = 0;
	const int16_t *from = d.pcm.data() + begin * d.channels;
	const int16_t *to = d.pcm.data() + end * d.channels;
	for (const int16_t *at = from; at < to; at++) {
		// Widened to int first, because the magnitude of -32768 does not fit in 16 signed bits.
		peak = std::max(peak, std::abs(static_cast<int>(*at)));
	}
	return peak;
}

} // namespace

// Leaves blockPeaks empty when there are no frames or pcm is shorter than frames and channels say;
// Sound_PeakBetween then does without. Run it again after a change to pcm.
void Sound_BuildBlockPeaks(soundDecoded_t &d) {
	d.blockPeaks.clear();
	if (d.channels <= 0 || d.frames <= 0 || d.pcm.size() < static_cast<size_t>(d.frames * d.channels)) {
		return;
	}
	// Rounded up to count a short last block: 600 frames give 3 blocks, the last over frames 512
	// to 599.
	const int64_t blocks = (d.frames + SOUND_PEAK_BLOCK - 1) / SOUND_PEAK_BLOCK;
	d.blockPeaks.resize(static_cast<size_t>(blocks));
	for (int64_t b = 0; b < blocks; b++) {
		d.blockPeaks[size_t(b)] =
		    static_cast<uint16_t>(PlainPeak(d, b * SOUND_PEAK_BLOCK, std::min(d.frames, (b + 1) * SOUND_PEAK_BLOCK)));
	}
}

int Sound_PeakBetween(const soundDecoded_t &d, int64_t begin, int64_t end) {
	begin = std::max<int64_t>(begin, 0);
	end = std::min(end, d.frames);
	if (begin >= end || d.channels <= 0 || d.pcm.size() < static_cast<size_t>(d.frames * d.channels)) {
		return 0;
	}
	const int64_t blocks = (d.frames + SOUND_PEAK_BLOCK - 1) / SOUND_PEAK_BLOCK;
	// Of 1000 frames, the range 100 to 900 gives firstWhole 1 and endWhole 3: blocks 1 and 2 cover
	// frames 256 to 767, and only 100 to 255 and 768 to 899 are scanned singly.
	const int64_t firstWhole = (begin + SOUND_PEAK_BLOCK - 1) / SOUND_PEAK_BLOCK;
	// A range that reaches the sample's end may use the short last block too, since that block
	// holds nothing beyond the range.
	const int64_t endWhole = end == d.frames ? blocks : end / SOUND_PEAK_BLOCK;
	if (static_cast<int64_t>(d.blockPeaks.size()) != blocks || firstWhole >= endWhole) {
		return PlainPeak(d, begin, end);
	}
	// With a short last block endWhole * SOUND_PEAK_BLOCK lies past end; the min makes the second
	// scan empty instead.
	int peak = std::max(PlainPeak(d, begin, firstWhole * SOUND_PEAK_BLOCK),
	                    PlainPeak(d, std::min(endWhole * SOUND_PEAK_BLOCK, end), end));
	for (int64_t b = firstWhole; b < endWhole; b++) {
		peak = std::max(peak, static_cast<int>(d.blockPeaks[size_t(b)]));
	}
	return peak;
}

int Sound_LoopedPeakBetween(const soundDecoded_t &d, int64_t begin, int64_t end) {
	if (d.frames <= 0 || begin < 0 || begin >= end) {
		return 0;
	}
	if (end - begin >= d.frames) {
		return Sound_PeakBetween(d, 0, d.frames);
	}
	// Shorter than the sample, so it wraps at most once.
	const int64_t from = begin % d.frames;
	// With 1000 frames, 2900 to 3200 becomes 900 to 1200, looked up as 900 to 1000 and then 0 to
	// 200.
	const int64_t to = from + (end - begin);
	int peak = Sound_PeakBetween(d, from, std::min(d.frames, to));
	if (to > d.frames) {
		peak = std::max(peak, Sound_PeakBetween(d, 0, to - d.frames));
	}
	return peak;
}

namespace {

// Touches nothing but its own sample, and the main thread reads the results only after the job is
// over, so no lock is needed. Request and Finish also call it directly when no worker ran it.
void DecodeJob(const kaJobContext &context) {
	soundSample_t *sample = static_cast<soundSample_t *>(context.data);
	sample->decodedOk = Sound_DecodeSample(sample->name.c_str(), sample->file.data(), sample->file.size(),
	                                       sample->budget, sample->decoded, sample->error);
	if (sample->decodedOk) {
		Sound_BuildBlockPeaks(sample->decoded);
	}
	// Swapping gives the memory back, which clear would not, and the empty vector tells Finish
	// that the decode has run.
	std::vector<uint8_t>().swap(sample->file);
}

} // namespace

namespace {

// Samples are one file whatever the case or separators of the name they are asked by.
std::string SampleKey(const char *name) {
	kaStr key(name);
	key.BackSlashesToSlashes();
	key.ToLower();
	return key.c_str();
}

} // namespace

std::shared_ptr<soundSample_t> kaSoundSampleCache::Request(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	const std::string key = SampleKey(name);
	auto found = samples.find(key);
	if (found != samples.end()) {
		found->second->lastUse = ++useClock;
		return found->second;
	}
	auto sample = std::make_shared<soundSample_t>();
	sample->name = key;
	sample->lastUse = ++useClock;
	// A copy, so the worker never reads the cache's own budget while SetBudget may change it.
	sample->budget = budget;
	// Stored before the checks and the read, so a name that fails stays with its error and is not
	// tried again until a purge drops it.
	samples[sample->name] = sample;

	if (!HasExtension(name, "wav") && !HasExtension(name, "ogg")) {
		sample->error = "it is neither a .wav nor an .ogg file";
		return sample;
	}
	if (fileSystem == nullptr) {
		sample->error = "there is no file system";
		return sample;
	}
	// A file larger than the budget decodes to more than it: neither format packs below a byte a sample.
	std::string file;
	const fsReadWithin_t read = FS_ReadFileWithin(fileSystem, sample->name.c_str(), budget + 4096, file);
	if (read != FS_READ_OK) {
		sample->error = read == FS_READ_TOO_LARGE ? "its decoded length is over the sample cache's budget"
		                                          : "it cannot be opened";
		return sample;
	}
	sample->file.assign(file.begin(), file.end());

	sample->job = jobSystem.CreateJobList("soundDecode", 1, 0, 0);
	bool queued = false;
	if (sample->job.AddJob(DecodeJob, sample.get())) {
		const kaJobSubmitResult result = sample->job.Submit();
		// A list that ran at once inside Submit counts as queued, or the sample would be decoded
		// twice.
		queued = result == JOBSUBMIT_ACCEPTED || result == JOBSUBMIT_EXECUTED_SYNCHRONOUSLY;
	}
	if (!queued) {
		// No workers (tools, tests, a full queue): decode here.
		sample->job = kaJobList();
		kaJobContext context;
		context.data = sample.get();
		DecodeJob(context);
	}
	return sample;
}

// Waits for the job, then warns or counts the bytes. The finished flag lets this happen once for
// each sample, so its bytes are added to usedBytes only once.
void kaSoundSampleCache::Finish(soundSample_t &sample) {
	if (sample.finished) {
		return;
	}
	sample.job.Wait();
	if (!sample.file.empty()) {
		// The list was cancelled before its job ran.
		kaJobContext context;
		context.data = &sample;
		DecodeJob(context);
	}
	sample.job = kaJobList();
	sample.finished = true;
	if (!sample.decodedOk && !sample.warned) {
		sample.warned = true;
		common->Warning("Sound sample '%s' is silent: %s", sample.name.c_str(), sample.error.c_str());
	}
	if (sample.decodedOk) {
		usedBytes += sample.decoded.Bytes();
		// The new sample is exempt, because Get and Ready are about to return a pointer into it.
		KeepWithinBudget(&sample);
	}
}

// Moves it on to the next entry so a caller can keep iterating. Only finished, decoded samples
// were counted, so only their bytes are taken off.
void kaSoundSampleCache::Erase(std::map<std::string, std::shared_ptr<soundSample_t>>::iterator &it) {
	if (it->second->finished && it->second->decodedOk) {
		usedBytes -= it->second->decoded.Bytes();
	}
	it = samples.erase(it);
}

// The pointer leads into the cache: finishing another sample, a purge or a lower budget may drop
// what it points to. Holding the shared pointer from Request keeps the sample alive.
const soundDecoded_t *kaSoundSampleCache::Get(const char *name) {
	std::shared_ptr<soundSample_t> sample = Request(name);
	if (sample == nullptr) {
		return nullptr;
	}
	Finish(*sample);
	return sample->decodedOk ? &sample->decoded : nullptr;
}

// Leaves lastUse alone, so merely asking does not protect a sample from being dropped.
const soundDecoded_t *kaSoundSampleCache::Ready(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	auto found = samples.find(SampleKey(name));
	if (found == samples.end()) {
		return nullptr;
	}
	soundSample_t &sample = *found->second;
	// A sample without a list decoded where it was asked for.
	const kaJobListStatus status = sample.job.GetStatus();
	// A cancelled or failed list goes on to Finish too, which decodes on this thread if the file's
	// bytes are still there.
	if (!sample.finished && status != JOBLIST_COMPLETED && status != JOBLIST_CANCELLED && status != JOBLIST_FAILED) {
		return nullptr;
	}
	Finish(sample);
	return sample.decodedOk ? &sample.decoded : nullptr;
}

// With a budget of 100 and samples of 60, 30 and 40 used in that order, finishing the third makes
// 130, so the first goes and 70 remain. Unfinished and failed samples are passed over, as neither
// adds to usedBytes.
void kaSoundSampleCache::KeepWithinBudget(const soundSample_t *keep) {
	while (usedBytes > budget) {
		auto oldest = samples.end();
		for (auto it = samples.begin(); it != samples.end(); ++it) {
			if (it->second.get() != keep && it->second->finished && it->second->decodedOk &&
			    (oldest == samples.end() || it->second->lastUse < oldest->second->lastUse)) {
				oldest = it;
			}
		}
		// Nothing more can be dropped, so the total stays over the budget rather than the loop
		// running for ever.
		if (oldest == samples.end()) {
			return;
		}
		Erase(oldest);
	}
}

void kaSoundSampleCache::Purge() {
	// A sample still decoding is cancelled and waited for as its job list is destroyed, unless
	// someone else holds it.
	samples.clear();
	usedBytes = 0;
}

// The names are compared with the map's keys as they are, so they must already be in the
// lower-case, forward-slash form that SampleKey makes.
void kaSoundSampleCache::PurgeExcept(const std::vector<std::string> &keep) {
	const std::set<std::string> kept(keep.begin(), keep.end());
	for (auto it = samples.begin(); it != samples.end();) {
		if (kept.count(it->first) == 0) {
			Erase(it);
		} else {
			++it;
		}
	}
}

// A lower budget drops samples at once; one already requested still decodes under the budget
// copied at its request.
void kaSoundSampleCache::SetBudget(size_t bytes) {
	budget = bytes;
	KeepWithinBudget(nullptr);
}
