// The image-recovery record against an independent Python encoder and decoder: random inventories
// in both directions, single-byte damage, and the records a hostile or careless writer leaves.

#include <cstdio>
#include <cstring>
#include <iterator>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/images/policy/ImageRecoveryRecord.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace imageRecoveryRecordTest {

using velmor::imageRecovery::CRC;
using velmor::imageRecovery::Data;
using velmor::imageRecovery::Decode;
using velmor::imageRecovery::DEPENDENCY_COUNT;
using velmor::imageRecovery::Dependency;
using velmor::imageRecovery::Encode;
using velmor::imageRecovery::Frame;
using velmor::imageRecovery::Image;
using velmor::imageRecovery::Material;
using velmor::imageRecovery::MAX_RECORD_SIZE;
using velmor::imageRecovery::Record;
using velmor::imageRecovery::renderImagePolicy_t;
using velmor::imageRecovery::SameImageKey;
using velmor::imageRecovery::SameMaterial;

// Run through RunPythonFile in three modes: "random" writes inventories with their records,
// "decode" reads records back, and "hostile" writes the damaged ones.
const std::string recordScript = std::string(VELMOR_FIXTURES_DIR) + "/images/recovery_record.py";
// The attempt that EmptyData carries and that the hostile records are framed against.
const char *const testAttempt = "0123456789abcdef0123456789abcdef";

// Returns -1 for anything that is not a hex digit, which FromHex tests before it combines two
// digits. Either case is accepted: both 'b' and 'B' give 11.
int HexDigit(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The records run to megabytes: both conversions work on the strings' buffers directly.
std::string FromHex(const std::string &hex) {
	// A lone dash stands for no bytes. The fields are split at white space, where an empty one
	// would vanish and shift all that follow.
	if (hex == "-") {
		return {};
	}
	std::string out(hex.size() / 2, '\0');
	const char *in = hex.data();
	char *bytes = out.data();
	for (size_t i = 0; i < out.size(); i++) {
		const int high = HexDigit(in[2 * i]), low = HexDigit(in[2 * i + 1]);
		if (high < 0 || low < 0) {
			// ADD_FAILURE and a plain return, because the fatal assertion macros cannot be used in
			// a function that returns a value.
			ADD_FAILURE() << "not a hex byte: " << hex.substr(2 * i, 2);
			return {};
		}
		// "3f" gives 3 * 16 + 15 = 63.
		bytes[i] = static_cast<char>(high * 16 + low);
	}
	return out;
}

std::string ToHex(const void *data, size_t size) {
	static const char digits[] = "0123456789abcdef";
	// The counterpart of FromHex's dash, so an empty string survives the round trip.
	if (size == 0) {
		return "-";
	}
	std::string out(2 * size, '\0');
	// Read as unsigned, so that the shift gives an index from 0 to 15 even for bytes of 0x80 and
	// up: 0xa3 gives digits 10 and 3.
	const auto *p = static_cast<const uint8_t *>(data);
	char *text = out.data();
	for (size_t i = 0; i < size; i++) {
		text[2 * i] = digits[p[i] >> 4];
		text[2 * i + 1] = digits[p[i] & 15];
	}
	return out;
}

std::string ToHex(const std::string &s) {
	return ToHex(s.data(), s.size());
}

// The size counts bytes, not elements of T. Shorter input is padded with zeros, and longer input
// fails before anything is written. The assertion returns from this function alone, so the caller
// carries on.
template <typename T> void HexInto(const std::string &hex, T *out, size_t size) {
	const std::string bytes = FromHex(hex);
	ASSERT_LE(bytes.size(), size);
	std::memset(out, 0, size);
	std::memcpy(out, bytes.data(), bytes.size());
}

// The description recovery_record.py prints for one inventory, line by line.
std::vector<std::string> Describe(const Data &d) {
	// The result is compared with the script's lines as text, so field order, spacing and number
	// format all have to match it. Names, paths and digests are printed in hex, which keeps spaces
	// and odd bytes from breaking a line into wrong fields.
	std::vector<std::string> lines;
	lines.push_back("direction " + std::to_string(d.direction));
	lines.push_back("attempt " + d.attempt);
	const renderImagePolicy_t &p = d.policy;
	std::ostringstream policy;
	policy << "policy " << p.downSize << ' ' << p.downSizeLimit << ' ' << p.downSizeSpecular << ' '
	       << p.downSizeSpecularLimit << ' ' << p.downSizeBump << ' ' << p.downSizeBumpLimit << ' '
	       << p.usePrecompressedTextures << ' ' << p.ignoreHighQuality;
	lines.push_back(policy.str());
	// Printed without an index, so a dependency is identified by its position alone; ParseLine
	// counts them the same way.
	for (const Dependency &dep : d.dependencies) {
		lines.push_back("dep " + ToHex(dep));
	}
	for (const Image &img : d.images) {
		std::ostringstream s;
		s << "image " << ToHex(img.name) << ' ' << img.filter << ' ' << img.repeat << ' ' << img.usage << ' '
		  << img.cube << ' ' << img.flags << ' ' << int(img.downsize) << ' ' << int(img.loaded);
		// An unloaded image's line ends here, so any content it wrongly held would not show in the
		// description. Encode refuses that case itself.
		if (img.loaded) {
			const imagePortableContent_t &c = img.content;
			const imageReductionResult_t &r = c.reduction;
			s << ' ' << c.source << ' ' << c.file.kind << ' ' << c.file.size << ' '
			  << ToHex(c.file.path, strnlen(c.file.path, sizeof(c.file.path))) << ' '
			  << ToHex(c.file.digest, 32) << ' ' << c.pixels.type << ' ' << c.pixels.format << ' '
			  << c.pixels.colorFormat << ' ' << c.pixels.width << ' ' << c.pixels.height << ' ' << c.pixels.levels
			  << ' ' << c.pixels.sides << ' ' << c.pixels.bytes << ' ' << ToHex(c.pixels.digest, 32) << ' '
			  << c.reductionPolicy.limit << ' ' << c.reductionPolicy.picmip << ' ' << c.reductionPolicy.minSize
			  << ' ' << r.sourceWidth << ' ' << r.sourceHeight << ' ' << r.targetWidth << ' ' << r.targetHeight
			  << ' ' << r.width << ' ' << r.height << ' ' << r.sourceLevels << ' ' << r.skippedLevels << ' ' << r.mode
			  << ' ' << c.usage << ' ' << int(c.mipmaps);
		}
		lines.push_back(s.str());
	}
	for (const Material &m : d.materials) {
		std::ostringstream s;
		s << "material " << ToHex(m.name) << ' ' << ToHex(m.file) << ' ' << m.state << ' ' << m.line << ' '
		  << int(m.implicit) << ' ' << int(m.retained) << ' ' << int(m.ignoreHighQuality) << ' '
		  << int(m.makingBuild) << ' ' << m.sourceLength << ' ' << ToHex(m.sourceDigest.data(), 32);
		lines.push_back(s.str());
	}
	return lines;
}

// One inventory as the oracle wrote it: its description, its Data and the oracle's record.
struct OracleCase {
	// Every line of the block except the record, in the form Describe prints, so the two can be
	// compared directly.
	std::vector<std::string> lines;
	Data data;
	// The raw bytes, converted back from hex.
	std::string record;
};

// Reads one line into the case, in the field order Describe prints. It returns nothing so that the
// fatal assertions can be used; dependency is the caller's running index and must restart at zero
// for each block.
void ParseLine(const std::string &line, OracleCase &c, int &dependency) {
	std::istringstream in(line);
	std::string word;
	in >> word;
	Data &d = c.data;
	if (word == "direction") {
		in >> d.direction;
	} else if (word == "attempt") {
		in >> d.attempt;
	} else if (word == "policy") {
		renderImagePolicy_t &p = d.policy;
		in >> p.downSize >> p.downSizeLimit >> p.downSizeSpecular >> p.downSizeSpecularLimit >> p.downSizeBump >>
		    p.downSizeBumpLimit >> p.usePrecompressedTextures >> p.ignoreHighQuality;
	} else if (word == "dep") {
		in >> word;
		// Checked before the write below, since one "dep" line too many would run past the end of
		// the array.
		ASSERT_LT(dependency, DEPENDENCY_COUNT);
		d.dependencies[dependency++] = FromHex(word);
	} else if (word == "image") {
		Image &img = d.images.emplace_back();
		// Flags are printed as 0 or 1, so they are read as integers and turned into bools
		// afterwards.
		int downsize = 0, loaded = 0;
		in >> word >> img.filter >> img.repeat >> img.usage >> img.cube >> img.flags >> downsize >> loaded;
		img.name = FromHex(word);
		img.downsize = downsize != 0;
		img.loaded = loaded != 0;
		// For an unloaded image the content keeps its initial state, which Encode insists on.
		if (img.loaded) {
			imagePortableContent_t &ct = img.content;
			imageReductionResult_t &r = ct.reduction;
			std::string path, fdigest, pdigest;
			int mipmaps = 0;
			in >> ct.source >> ct.file.kind >> ct.file.size >> path >> fdigest >> ct.pixels.type >>
			    ct.pixels.format >> ct.pixels.colorFormat >> ct.pixels.width >> ct.pixels.height >>
			    ct.pixels.levels >> ct.pixels.sides >> ct.pixels.bytes >> pdigest >> ct.reductionPolicy.limit >>
			    ct.reductionPolicy.picmip >> ct.reductionPolicy.minSize >> r.sourceWidth >> r.sourceHeight >>
			    r.targetWidth >> r.targetHeight >> r.width >> r.height >> r.sourceLevels >> r.skippedLevels >> r.mode >>
			    ct.usage >> mipmaps;
			// The description carries neither the versions nor the valid flag, so they are set by
			// hand to what a loaded image's content needs.
			ct.version = 1;
			ct.pixels.version = 1;
			ct.mipmaps = mipmaps != 0;
			// One byte less than the buffer, which leaves room for the path's terminator.
			HexInto(path, ct.file.path, sizeof(ct.file.path) - 1);
			HexInto(fdigest, ct.file.digest, 32);
			HexInto(pdigest, ct.pixels.digest, 32);
			ct.file.valid = true;
		}
	} else if (word == "material") {
		Material &m = d.materials.emplace_back();
		std::string name, file, digest;
		int implicit = 0, retained = 0, ihq = 0, mb = 0;
		in >> name >> file >> m.state >> m.line >> implicit >> retained >> ihq >> mb >> m.sourceLength >> digest;
		m.name = FromHex(name);
		m.file = FromHex(file);
		m.implicit = implicit != 0;
		m.retained = retained != 0;
		m.ignoreHighQuality = ihq != 0;
		m.makingBuild = mb != 0;
		HexInto(digest, m.sourceDigest.data(), 32);
	} else if (word == "record") {
		in >> word;
		c.record = FromHex(word);
		// Returns before the line is kept, so that the record does not become part of the
		// description.
		return;
	} else {
		FAIL() << "unexpected oracle line: " << line.substr(0, 80);
	}
	// The text as the script wrote it and not as parsed, so a field read wrongly shows up when
	// Describe is compared with it.
	c.lines.push_back(line);
}

// Blocks ended by "end"; a block of one "error ..." line keeps it as its only description line.
std::vector<OracleCase> ParseCases(const std::string &text) {
	std::vector<OracleCase> cases;
	std::istringstream in(text);
	std::string line;
	OracleCase current;
	// Lives outside ParseLine because it has to last from one line of a block to the next.
	int dependency = 0;
	while (std::getline(in, line)) {
		if (line == "end") {
			cases.push_back(std::move(current));
			// The moved-from case is replaced so that the next block starts with empty lists.
			current = OracleCase();
			dependency = 0;
		} else if (line.rfind("error ", 0) == 0) {
			// Complete on its own line. It must not be followed by "end", which would add an empty
			// case and shift the results against the records that were sent.
			OracleCase failed;
			failed.lines.push_back(line);
			cases.push_back(std::move(failed));
		} else {
			ParseLine(line, current, dependency);
		}
	}
	return cases;
}

std::vector<OracleCase> RunOracle(const ScopedTempDir &dir, const std::vector<std::string> &args) {
	const CommandResult result = RunPythonFile(recordScript, args);
	EXPECT_EQ(result.status, 0);
	// A random run is given out.txt in the directory as its last argument, so its output is taken
	// from there when nothing was printed.
	return ParseCases(result.out.empty() ? ReadFileBytes(dir.Path() + "/out.txt") : result.out);
}

// Decodes records with the oracle: per record its description, or the single line "error ...".
std::vector<OracleCase> OracleDecode(const ScopedTempDir &dir, const std::vector<std::string> &records,
                                     const std::vector<uint32_t> &directions,
                                     const std::vector<std::string> &attempts) {
	// One line per record: direction, attempt and hex bytes. The three lists run in parallel and
	// must be equally long, and the answers come back in the same order.
	std::string input;
	for (size_t i = 0; i < records.size(); i++) {
		input += std::to_string(directions[i]) + " " + attempts[i] + " " + ToHex(records[i]) + "\n";
	}
	// Passed as a file because the records can run to megabytes.
	const std::string path = dir.Write("decode.txt", input);
	const CommandResult result = RunPythonFile(recordScript, {"decode", path});
	EXPECT_EQ(result.status, 0);
	return ParseCases(result.out);
}

std::string Joined(const std::vector<std::string> &lines) {
	std::string out;
	for (const std::string &line : lines) {
		out += line + "\n";
	}
	return out;
}

// The smallest inventory Encode accepts, with no images or materials and with its dependencies
// left unset. Tests start from it and change one thing, so that a refusal has a single cause.
Data EmptyData() {
	Data d;
	d.direction = 1;
	d.attempt = testAttempt;
	d.policy = {1, 512, 0, 0, 1, 256, 0, 0};
	return d;
}

// A valid exact content as the generated image cache gives it.
imagePortableContent_t ExactContent(uint32_t usage) {
	imagePortableContent_t c;
	c.version = 1;
	c.source = 2;
	c.file.kind = 2;
	c.file.size = 4096;
	std::strcpy(c.file.path, "generated/images/wall.bimage");
	c.file.digest[0] = 7;
	c.file.valid = true;
	// The byte count fits the dimensions: 16 * 16 texels on one level and one side, at four bytes
	// each, make 1024.
	c.pixels = {1, 1, 1, 0, 16, 16, 1, 1, 1024, {9}};
	// Has to equal the usage of the image that holds this content, or Encode refuses the image.
	c.usage = usage;
	return c;
}

// Left unloaded, so it is valid as it stands and differs from another such image in name and
// downsize alone.
Image MakeImage(const std::string &name, bool downsize = false) {
	Image img;
	img.name = name;
	img.downsize = downsize;
	return img;
}

// A retained material must have a nonzero source length; one that is not retained must have a zero
// length and an all-zero digest. Tests that clear retained therefore have to clear the other two
// as well.
Material MakeMaterial(const std::string &name) {
	Material m;
	m.name = name;
	m.file = "materials/walls.mtr";
	m.state = 2;
	m.line = 10;
	m.retained = true;
	m.sourceLength = 42;
	m.sourceDigest[0] = 1;
	return m;
}

std::string EncodeOrFail(const Data &d) {
	std::string out, error;
	// Not a fatal assertion, since the function returns a value. After a failure the caller still
	// receives the string, possibly empty.
	EXPECT_TRUE(Encode(d, out, error)) << error;
	EXPECT_TRUE(error.empty());
	return out;
}

std::string EncodeError(const Data &d) {
	// The preset text shows that a refused Encode leaves the caller's output as it was.
	std::string out = "untouched", error;
	EXPECT_FALSE(Encode(d, out, error));
	EXPECT_EQ(out, "untouched");
	return error;
}

std::string DecodeError(const std::string &bytes, uint32_t direction = 1, std::string_view attempt = testAttempt) {
	// Starts out empty, so the check below shows that a refusal does not leave a partly decoded
	// record behind.
	Record record;
	std::string error;
	EXPECT_FALSE(Decode(bytes, direction, attempt, record, error));
	EXPECT_FALSE(record.Valid());
	return error;
}

TEST(ImageRecoveryRecordTest, EmptyInventoryIs144BytesAndDecodesBack) {
	Data d = EmptyData();
	const std::string bytes = EncodeOrFail(d);
	ASSERT_EQ(bytes.size(), 144u);
	EXPECT_EQ(bytes.substr(0, 8), "VLQIMG01");
	EXPECT_TRUE(Frame(bytes, 1, testAttempt));
	Record record;
	// Preset so that the check below proves a successful Decode clears the message.
	std::string error = "stale";
	ASSERT_TRUE(Decode(bytes, 1, testAttempt, record, error)) << error;
	EXPECT_TRUE(error.empty());
	ASSERT_TRUE(record.Valid());
	EXPECT_EQ(Describe(*record.Get()), Describe(d));
}

TEST(ImageRecoveryRecordTest, CrcIsZlibs) {
	// The standard check value of CRC-32.
	EXPECT_EQ(CRC("123456789"), 0xCBF43926u);
	// No input gives zero, so an empty string's CRC cannot be told from a zeroed field.
	EXPECT_EQ(CRC(""), 0u);
}

// The oracle's random inventories: ours encodes each to its bytes and decodes its bytes back, and
// the oracle decodes ours back to the same description.
TEST(ImageRecoveryRecordTest, RandomInventoriesMatchTheOracleBothWays) {
	ScopedTempDir dir("recovery-record");
	const std::vector<OracleCase> cases = RunOracle(dir, {"random", "141", "2000", dir.Path() + "/out.txt"});
	ASSERT_EQ(cases.size(), 2000u);
	// Our records are gathered first and decoded in one go, because starting the script 2000 times
	// would be slow.
	std::vector<std::string> ours;
	std::vector<uint32_t> directions;
	std::vector<std::string> attempts;
	int loadedImages = 0, materials = 0;
	for (const OracleCase &c : cases) {
		std::string bytes, error;
		ASSERT_TRUE(Encode(c.data, bytes, error)) << error << " in\n" << c.lines[0];
		// Compared in hex so that a mismatch prints readably.
		ASSERT_EQ(ToHex(bytes), ToHex(c.record));
		Record record;
		// Reads the script's bytes and not ours, so the decoder is tested on input our encoder had
		// no part in.
		ASSERT_TRUE(Decode(c.record, c.data.direction, c.data.attempt, record, error)) << error;
		ASSERT_EQ(Describe(*record.Get()), c.lines);
		ours.push_back(bytes);
		directions.push_back(c.data.direction);
		attempts.push_back(c.data.attempt);
		for (const Image &img : c.data.images) {
			// Adds 0 or 1, so this counts the images that carry content.
			loadedImages += img.loaded;
		}
		materials += static_cast<int>(c.data.materials.size());
	}
	// The generator must reach the content and material readers, not only the header.
	EXPECT_GT(loadedImages, 1000);
	EXPECT_GT(materials, 1000);
	const std::vector<OracleCase> decoded = OracleDecode(dir, ours, directions, attempts);
	ASSERT_EQ(decoded.size(), cases.size());
	for (size_t i = 0; i < cases.size(); i++) {
		// Closes the circle: the script's reading of our bytes must give the description it
		// started from.
		ASSERT_EQ(decoded[i].lines, cases[i].lines);
	}
}

// Every changed byte, with the size and CRC restored, is refused or is a different canonical
// record; the oracle agrees on which, and on the message.
TEST(ImageRecoveryRecordTest, SingleByteChangesAreRefusedOrCanonical) {
	ScopedTempDir dir("recovery-record");
	const std::vector<OracleCase> cases = RunOracle(dir, {"random", "7", "60", dir.Path() + "/out.txt"});
	ASSERT_EQ(cases.size(), 60u);
	// Seeded with a constant, so a failure at "change N" comes back on the next run.
	std::mt19937 rng(141);
	std::vector<std::string> changed;
	std::vector<uint32_t> directions;
	std::vector<std::string> attempts, ourResults;
	int accepted = 0;
	for (const OracleCase &c : cases) {
		for (int k = 0; k < 60; k++) {
			std::string bytes = c.record;
			// The last four bytes are left out because the CRC is recomputed below and would undo
			// a change there.
			const size_t at = rng() % (bytes.size() - 4);
			// The XOR value runs from 1 to 255 and is not zero, so the byte is certain to change.
			bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
			// Bytes 12 to 15 hold the size. A change there is left in place, so that a record with
			// a wrong size reaches the framing check; elsewhere the length has not changed and the
			// store writes the same value again.
			if (at < 12 || at >= 16) {
				const uint32_t size = static_cast<uint32_t>(bytes.size());
				std::memcpy(&bytes[12], &size, 4);
			}
			// Taken after the size is settled, since the CRC covers it too. With a matching CRC
			// the record gets past the checksum, and the finer checks have to judge the change.
			const uint32_t crc = CRC(std::string_view(bytes).substr(0, bytes.size() - 4));
			std::memcpy(&bytes[bytes.size() - 4], &crc, 4);
			Record record;
			std::string error;
			if (Decode(bytes, c.data.direction, c.data.attempt, record, error)) {
				std::string again;
				// Accepting a record means it is the one encoding of its data, so encoding it
				// again has to give the very same bytes.
				ASSERT_TRUE(Encode(*record.Get(), again, error));
				ASSERT_EQ(again, bytes);
				ourResults.push_back(Joined(Describe(*record.Get())));
				accepted++;
			} else {
				ASSERT_FALSE(error.empty());
				// The same form as the script's error lines, so one comparison covers both
				// outcomes.
				ourResults.push_back("error " + error + "\n");
			}
			changed.push_back(bytes);
			directions.push_back(c.data.direction);
			attempts.push_back(c.data.attempt);
		}
	}
	// Without any accepted change, the canonical half of the test would pass unseen.
	EXPECT_GT(accepted, 0);
	const std::vector<OracleCase> theirs = OracleDecode(dir, changed, directions, attempts);
	ASSERT_EQ(theirs.size(), changed.size());
	for (size_t i = 0; i < changed.size(); i++) {
		EXPECT_EQ(ourResults[i], Joined(theirs[i].lines)) << "change " << i;
	}
}

TEST(ImageRecoveryRecordTest, EncodeRefusesWithTheStepsMessage) {
	// Each edit breaks one rule of a valid inventory, often by one step: 32769 for the limit, 4097
	// characters, a name of 512. The 32769 equal materials get the header's message, so their
	// number is checked before their order.
	const std::vector<std::pair<const char *, std::function<void(Data &)>>> refusals = {
	    {"Invalid image recovery header", [](Data &d) { d.attempt = std::string(32, '0'); }},
	    {"Invalid image recovery header", [](Data &d) { d.attempt[5] = 'A'; }},
	    {"Invalid image recovery header", [](Data &d) { d.attempt.pop_back(); }},
	    {"Invalid image recovery header", [](Data &d) { d.direction = 3; }},
	    {"Invalid image recovery header", [](Data &d) { d.policy.usePrecompressedTextures = 3; }},
	    {"Invalid image recovery header", [](Data &d) { d.policy.downSizeLimit = 32769; }},
	    {"Invalid image recovery header", [](Data &d) { d.materials.resize(32769, MakeMaterial("m")); }},
	    {"Unsupported image-loader dependency spelling", [](Data &d) { d.dependencies[4] = "8\x7F"; }},
	    {"Unsupported image-loader dependency spelling", [](Data &d) { d.dependencies[12] = "\t"; }},
	    {"Unsupported image-loader dependency spelling", [](Data &d) { d.dependencies[0] = std::string(4097, '1'); }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("a"), MakeImage("a")}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("b"), MakeImage("a")}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("ab"), MakeImage("a")}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("a", true), MakeImage("a")}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("")}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage(std::string(512, 'n'))}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("caf\xC3\xA9")}; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("a")}, d.images[0].cube = 32; }},
	    {"Invalid or unordered recovery image", [](Data &d) { d.images = {MakeImage("a")}, d.images[0].filter = -1; }},
	    {"Invalid or unordered recovery image",
	     [](Data &d) {
		     d.images = {MakeImage("a")};
		     d.images[0].loaded = true; // a loaded image needs valid content
	     }},
	    {"Invalid or unordered recovery image",
	     [](Data &d) {
		     d.images = {MakeImage("a")};
		     d.images[0].loaded = true;
		     // The content is valid in itself; the image's usage of 3 against the content's 4 is
		     // what is refused.
		     d.images[0].usage = 3;
		     d.images[0].content = ExactContent(4);
	     }},
	    {"An unloaded image carries content authority",
	     [](Data &d) {
		     d.images = {MakeImage("a")};
		     // Loaded is still false, so a single character of path is already too much.
		     std::strcpy(d.images[0].content.file.path, "x");
	     }},
	    {"An unloaded image carries content authority",
	     [](Data &d) {
		     d.images = {MakeImage("a")};
		     // An unloaded image must keep the initial content, and zero is not the initial
		     // minSize.
		     d.images[0].content.reductionPolicy.minSize = 0;
	     }},
	    {"Invalid or unordered recovery material",
	     [](Data &d) {
		     d.materials = {MakeMaterial("m"), MakeMaterial("m")};
		     // A different file and line do not help: the name alone must be unique and ascending.
		     d.materials[1].file = "other.mtr";
		     d.materials[1].line = 99;
	     }},
	    {"Invalid or unordered recovery material", [](Data &d) { d.materials = {MakeMaterial("n"), MakeMaterial("m")}; }},
	    {"Invalid or unordered recovery material", [](Data &d) { d.materials = {MakeMaterial("")}; }},
	    {"Invalid or unordered recovery material",
	     [](Data &d) { d.materials = {MakeMaterial("m")}, d.materials[0].file = std::string(512, 'f'); }},
	    {"Invalid or unordered recovery material", [](Data &d) { d.materials = {MakeMaterial("m")}, d.materials[0].state = 4; }},
	    {"Invalid or unordered recovery material", [](Data &d) { d.materials = {MakeMaterial("m")}, d.materials[0].line = -1; }},
	    {"Invalid or unordered recovery material",
	     [](Data &d) { d.materials = {MakeMaterial("m")}, d.materials[0].sourceLength = 262145; }},
	    {"Invalid or unordered recovery material",
	     [](Data &d) { d.materials = {MakeMaterial("m")}, d.materials[0].sourceLength = 0; }},
	    {"Invalid or unordered recovery material",
	     [](Data &d) {
		     d.materials = {MakeMaterial("m")};
		     d.materials[0].retained = false;
		     d.materials[0].sourceLength = 0; // the digest still holds a byte
	     }},
	};
	for (size_t i = 0; i < refusals.size(); i++) {
		// Made anew for each case, so the edits do not add up.
		Data d = EmptyData();
		refusals[i].second(d);
		// Several cases share a message, so the index is what tells them apart in a failure.
		EXPECT_EQ(EncodeError(d), refusals[i].first) << "case " << i;
	}
}

TEST(ImageRecoveryRecordTest, CanonicalOrderAcceptsWhatDiffersOnlyInOneKeyField) {
	const std::vector<std::function<void(Data &)>> accepted = {
	    [](Data &d) { d.images = {MakeImage("a", false), MakeImage("a", true)}; },
	    [](Data &d) { d.images = {MakeImage("a"), MakeImage("ab")}; },
	    [](Data &d) {
		    d.images = {MakeImage("a"), MakeImage("a")};
		    d.images[1].flags = 0x80000000u; // unsigned: the top bit sorts last
	    },
	    [](Data &d) {
		    d.images = {MakeImage("a"), MakeImage("a")};
		    // The first image has the larger cube and the second the larger filter. The order is
		    // accepted, so filter is compared before cube.
		    d.images[0].cube = 31;
		    d.images[1].filter = 1;
	    },
	    [](Data &d) {
		    d.images = {MakeImage("a"), MakeImage("b")};
		    d.images[1].loaded = true;
		    d.images[1].usage = 5;
		    // Usage 5 on both sides, as a loaded image needs.
		    d.images[1].content = ExactContent(5);
	    },
	    [](Data &d) {
		    Material unretained = MakeMaterial("mb");
		    unretained.retained = false;
		    unretained.sourceLength = 0;
		    // Cleared along with the length, because a material without retained source may carry
		    // neither.
		    unretained.sourceDigest = {};
		    d.materials = {MakeMaterial("m"), unretained};
	    },
	};
	for (size_t i = 0; i < accepted.size(); i++) {
		Data d = EmptyData();
		accepted[i](d);
		const std::string bytes = EncodeOrFail(d);
		Record record;
		std::string error;
		ASSERT_TRUE(Decode(bytes, 1, testAttempt, record, error)) << "case " << i << ": " << error;
		EXPECT_EQ(Describe(*record.Get()), Describe(d)) << "case " << i;
		// Checks the key comparison on its own, beyond the printed description, for every image
		// that went through the round trip.
		for (size_t k = 0; k < d.images.size(); k++) {
			EXPECT_TRUE(SameImageKey(d.images[k], record.Get()->images[k]));
		}
	}
	EXPECT_FALSE(SameImageKey(MakeImage("a", false), MakeImage("a", true)));
	Material other = MakeMaterial("m");
	EXPECT_TRUE(SameMaterial(other, MakeMaterial("m")));
	// The last byte of the digest, which a comparison that stopped early would miss.
	other.sourceDigest[31] = 1;
	EXPECT_FALSE(SameMaterial(other, MakeMaterial("m")));
}

TEST(ImageRecoveryRecordTest, FramingRefusesWrongExpectationsAndSizes) {
	const std::string bytes = EncodeOrFail(EmptyData());
	EXPECT_TRUE(Frame(bytes, 1, testAttempt));
	EXPECT_FALSE(Frame(bytes, 2, testAttempt));
	EXPECT_FALSE(Frame(bytes, 0, testAttempt));
	EXPECT_FALSE(Frame(bytes, 1, "0123456789abcdef0123456789abcdee"));
	EXPECT_FALSE(Frame(bytes, 1, std::string(32, '0')));
	EXPECT_FALSE(Frame(bytes, 1, "0123456789ABCDEF0123456789abcdef"));
	// 91 bytes are too few for any frame; the 143 on the next line are one short of the size the
	// record states.
	EXPECT_FALSE(Frame(bytes.substr(0, 91), 1, testAttempt));
	EXPECT_FALSE(Frame(bytes.substr(0, 143), 1, testAttempt));
	// Decode applies the same framing check first and reports it under one message, whichever part
	// failed.
	EXPECT_EQ(DecodeError(bytes, 2), "Invalid image recovery framing");
	EXPECT_EQ(DecodeError(bytes, 1, "0123456789abcdef0123456789abcdee"), "Invalid image recovery framing");
	EXPECT_EQ(DecodeError(std::string(), 1), "Invalid image recovery framing");
}

// The oracle's hostile records, each with what framing and decoding make of it.
TEST(ImageRecoveryRecordTest, HostileRecordsAreRefusedWhole) {
	ScopedTempDir dir("recovery-record");
	const std::string out = dir.Path() + "/hostile.txt";
	ASSERT_EQ(RunPythonFile(recordScript, {"hostile", out}).status, 0);
	std::map<std::string, std::string> records;
	std::istringstream in(ReadFileBytes(out));
	std::string name, hex;
	// Each line is a name and a hex string, so reading them in pairs consumes the whole output.
	while (in >> name >> hex) {
		records[name] = FromHex(hex);
	}
	struct Case {
		const char *name;
		// What Frame alone should say. True together with an error means that the framing holds
		// and the contents are at fault.
		bool frames;
		const char *error; // null: decodes
	};
	const Case table[] = {
	    {"precompressed3", true, "Noncanonical image recovery record"},
	    {"extrabyte", true, "Noncanonical image recovery record"},
	    {"badcrc", false, "Invalid image recovery framing"},
	    {"policytopbit", true, "Invalid image recovery policy"},
	    {"dep7f", true, "Noncanonical image recovery record"},
	    {"dep4097", true, "Truncated image dependency"},
	    {"short92", true, "Truncated image dependency"},
	    {"short100", true, "Truncated image dependency"},
	    {"short143", true, "Truncated image dependency"},
	    {"lyingcount", true, "Invalid image recovery entry"},
	    {"full", true, nullptr},
	    {"fullplusone", false, "Invalid image recovery framing"},
	};
	// A record added to the script without a row here fails the test instead of going unchecked.
	ASSERT_EQ(records.size(), std::size(table));
	for (const Case &c : table) {
		ASSERT_EQ(records.count(c.name), 1u) << c.name;
		const std::string &bytes = records[c.name];
		EXPECT_EQ(Frame(bytes, 1, testAttempt), c.frames) << c.name;
		Record record;
		std::string error;
		// Fills the record with a good inventory first, so that a refusal has something it could
		// damage.
		ASSERT_TRUE(Decode(EncodeOrFail(EmptyData()), 1, testAttempt, record, error));
		const Data *before = record.Get();
		const bool decoded = Decode(bytes, 1, testAttempt, record, error);
		if (c.error == nullptr) {
			EXPECT_TRUE(decoded) << c.name << ": " << error;
			EXPECT_EQ(bytes.size(), MAX_RECORD_SIZE);
			EXPECT_EQ(EncodeOrFail(*record.Get()), bytes);
		} else {
			EXPECT_FALSE(decoded) << c.name;
			EXPECT_EQ(error, c.error) << c.name;
			// The same pointer as before: a failed Decode must leave the earlier record in place
			// and not empty or replace it.
			EXPECT_EQ(record.Get(), before) << c.name;
		}
	}
}

// The budget is checked after every entry: the entry after the one that passes it would be refused
// for its order, and is never reached.
TEST(ImageRecoveryRecordTest, BudgetStopsAtTheFirstEntryOverIt) {
	Data images = EmptyData();
	for (int i = 0; i < 2400; i++) {
		char prefix[16];
		// The zero-padded number keeps the names in ascending order as text. Each is 6 + 480 = 486
		// characters, under the limit of 511.
		std::snprintf(prefix, sizeof(prefix), "i%05d", i);
		images.images.push_back(MakeImage(std::string(prefix) + std::string(480, 'x')));
	}
	// "a" sorts before "i", so reaching this entry would give the message about order instead of
	// the one about the budget.
	images.images.push_back(MakeImage("a")); // out of order
	EXPECT_EQ(EncodeError(images), "Complete image inventory exceeds its durable budget");
	// Cuts off the tail, the misplaced entry included, and what is left must fit. EncodeOrFail
	// does the checking, so its result is not used.
	images.images.resize(2272);
	EncodeOrFail(images);

	Data materials = EmptyData();
	for (int i = 0; i < 1200; i++) {
		char prefix[16];
		std::snprintf(prefix, sizeof(prefix), "m%05d", i);
		Material m = MakeMaterial(std::string(prefix) + std::string(500, 'x'));
		// Name and file together take 1006 bytes, so 1200 materials need 1207200 bytes before
		// their other fields are counted.
		m.file = std::string(500, 'f');
		materials.materials.push_back(m);
	}
	// Sorts before the names starting with "m", for the same purpose as the misplaced image above.
	materials.materials.push_back(MakeMaterial("a"));
	EXPECT_EQ(EncodeError(materials), "Complete material inventory exceeds its durable budget");
}

} // namespace imageRecoveryRecordTest

}  // namespace VELMOR_FILE_SCOPE
