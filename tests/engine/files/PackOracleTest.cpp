// Pk4 archives written by real tools (Python's zipfile and Info-ZIP's zip) against outside
// oracles: zipfile's own view of the central directory, `unzip -p` for the member bytes and
// OpenSSL's MD4 for the pack checksum; then damaged and forged archives, which must be refused
// or read as errors, never crash and never yield wrong bytes as good data.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVar.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// ---- a small reader for the generator's JSON manifests ------------------------------------------

struct Json {
	enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
	bool boolean = false;
	double number = 0;
	std::string text;
	std::vector<Json> items;
	std::map<std::string, Json> fields;

	// A missing key gives a shared Null value instead of being inserted, so lookups can be chained
	// and an absent field reads as false, 0 or empty text.
	const Json &operator[](const char *key) const {
		static const Json none;
		auto it = fields.find(key);
		return it == fields.end() ? none : it->second;
	}
};

// A recursive reader with a single cursor, pos. Each method that succeeds leaves pos just behind
// what it read; a false result ends the whole parse.
class JsonReader {
public:
	explicit JsonReader(const std::string &s) : src(s) {}

	bool Parse(Json &out) {
		// Blanks after the value are skipped first, then the text must be used up, so "{} x" is
		// refused.
		return Value(out) && (Skip(), pos == src.size());
	}

private:
	void Skip() {
		while (pos < src.size() && std::strchr(" \t\r\n", src[pos]) != nullptr) {
			pos++;
		}
	}

	// On a mismatch pos stays where it was, which lets Value try one word after another at the
	// same place.
	bool Literal(const char *word) {
		const size_t n = std::strlen(word);
		if (src.compare(pos, n, word) != 0) {
			return false;
		}
		pos += n;
		return true;
	}

	bool Str(std::string &out) {
		// At the end of the text src[pos] is the terminating NUL of a const string, so the
		// comparison fails cleanly. The other single-character tests in this class lean on the
		// same rule.
		if (src[pos] != '"') {
			return false;
		}
		for (pos++; pos < src.size(); pos++) {
			char c = src[pos];
			if (c == '"') {
				pos++;
				return true;
			}
			if (c == '\\') {
				if (++pos >= src.size()) {
					return false;
				}
				switch (src[pos]) {
				case 'n': out += '\n'; break;
				case 't': out += '\t'; break;
				case 'r': out += '\r'; break;
				case 'b': out += '\b'; break;
				case 'f': out += '\f'; break;
				case 'u': {
					// pos is at the u, and the last of its four digits is at pos + 4, which must
					// still lie inside the text.
					if (pos + 4 >= src.size()) {
						return false;
					}
					// The manifests are ASCII; latin-1 code points are kept as single bytes.
					out += static_cast<char>(std::strtoul(src.substr(pos + 1, 4).c_str(), nullptr, 16));
					// Stops on the last digit; the loop's own pos++ then steps past it.
					pos += 4;
					break;
				}
				// Covers the quote, the backslash and the slash, which stand for themselves.
				default: out += src[pos]; break;
				}
				continue;
			}
			out += c;
		}
		return false;
	}

	// Chooses by the first character after blanks, with numbers tried last. It expects a freshly
	// made out, because null and false rely on the default members being untouched.
	bool Value(Json &out) {
		Skip();
		if (pos >= src.size()) {
			return false;
		}
		const char c = src[pos];
		if (c == '{') {
			out.kind = Json::Object;
			pos++;
			Skip();
			if (src[pos] == '}') {
				pos++;
				return true;
			}
			for (;;) {
				Skip();
				std::string key;
				if (!Str(key)) {
					return false;
				}
				Skip();
				// The value is read straight into its map slot. References into a std::map stay
				// valid while nested values are added, so the recursion is sound.
				if (src[pos++] != ':' || !Value(out.fields[key])) {
					return false;
				}
				Skip();
				if (src[pos] == ',') {
					pos++;
					continue;
				}
				return src[pos++] == '}';
			}
		}
		if (c == '[') {
			out.kind = Json::Array;
			pos++;
			Skip();
			if (src[pos] == ']') {
				pos++;
				return true;
			}
			for (;;) {
				// The element is created first and filled in place. Nested arrays grow their own
				// vectors, so the reference from back() holds until the call returns.
				out.items.emplace_back();
				if (!Value(out.items.back())) {
					return false;
				}
				Skip();
				if (src[pos] == ',') {
					pos++;
					continue;
				}
				return src[pos++] == ']';
			}
		}
		if (c == '"') {
			out.kind = Json::String;
			return Str(out.text);
		}
		if (Literal("true")) {
			out.kind = Json::Bool;
			out.boolean = true;
			return true;
		}
		if (Literal("false")) {
			out.kind = Json::Bool;
			return true;
		}
		// Kind is Null by default, so nothing needs to be set.
		if (Literal("null")) {
			return true;
		}
		char *end = nullptr;
		out.number = std::strtod(src.c_str() + pos, &end);
		// strtod leaves end at the start when it finds no number. This is also where "[1,]" fails,
		// as the bracket after the comma is no value.
		if (end == src.c_str() + pos) {
			return false;
		}
		out.kind = Json::Number;
		pos = static_cast<size_t>(end - src.c_str());
		return true;
	}

	// A reference, so the text must outlive the reader; callers keep it in a named string.
	const std::string &src;
	size_t pos = 0;
};

// ---- the manifest of one archive ----------------------------------------------------------------

struct Member {
	// The member's name as the outside tools know it, used for unzip and for hashing; name is the
	// form the loaded pack is expected to store.
	std::string raw;
	std::string name;
	// The hash bucket HashFileName must give for raw.
	int bucket = 0;
	uint32_t size = 0;
	uint32_t crc = 0;
	bool dir = false;
	bool bad = false;
	// True when the expected bytes come from running unzip; otherwise expect names a file in the
	// fixture's expect folder.
	bool viaUnzip = false;
	std::string expect;
};

// A file that cannot be opened gives an empty string, not a failure, so callers notice it through
// their own checks.
std::string ReadWholeFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

// Unsafe means a leading slash or a path part that is exactly "..". "a/../b" is caught, while
// "a..b/c" is an ordinary name.
bool IsUnsafeName(const std::string &name) {
	if (!name.empty() && name[0] == '/') {
		return true;
	}
	std::stringstream parts(name);
	std::string part;
	while (std::getline(parts, part, '/')) {
		if (part == "..") {
			return true;
		}
	}
	return false;
}

// Fold of the MD4 digest into 32 bits, the digest from the openssl command.
uint32_t OpenSslMd4Fold(const std::string &bytes, const std::string &scratchDir) {
	const std::string path = scratchDir + "/md4-input.bin";
	{
		// The inner block closes the stream, so all bytes are on disk before openssl reads the
		// file.
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}
	// OpenSSL 3 keeps MD4 in its legacy provider, which has to be named; naming one provider stops
	// the automatic loading of the default one, so both are listed.
	const CommandResult run = RunCommand("openssl dgst -md4 -provider legacy -provider default -binary " + ShellQuote(path));
	const std::string &digest = run.out;
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(digest.size(), 16u);
	// The expectation above does not stop the function, and the loops below index 16 bytes.
	if (digest.size() != 16) {
		return 0;
	}
	uint32_t fold = 0;
	for (int w = 0; w < 4; w++) {
		uint32_t word = 0;
		for (int b = 3; b >= 0; b--) {
			// Going from byte 3 down to 0 reads the word as little-endian on any host: 01 02 03 04
			// becomes 0x04030201.
			word = (word << 8) | static_cast<unsigned char>(digest[w * 4 + b]);
		}
		// The four words are combined by XOR into the value compared with the pack's checksum.
		fold ^= word;
	}
	return fold;
}

// Bytes delivered before an error are kept, so error has to be looked at before bytes are taken as
// the content.
struct ReadResult {
	std::string bytes;
	bool error = false; // some Read returned a negative value
};

// Reads until the member reports its end or an error.
ReadResult ReadToEnd(kaFile *f, int chunk) {
	ReadResult r;
	std::vector<char> buf(static_cast<size_t>(chunk));
	// The bound ends the loop for a member that never reports its end, so the test fails on its
	// content instead of hanging.
	for (int guard = 0; guard < 1 << 20; guard++) {
		const int n = f->Read(buf.data(), chunk);
		if (n < 0) {
			r.error = true;
			break;
		}
		if (n == 0) {
			break;
		}
		r.bytes.append(buf.data(), static_cast<size_t>(n));
	}
	return r;
}

// The archives are made once for the whole suite by the Python script, since that is slow, while
// each test gets its own file system and console.
class PackOracleTest : public LibTest {
public:
	static void SetUpTestSuite() {
		// This static function hides the base class's one, so the base set-up has to be called by
		// hand.
		LibTest::SetUpTestSuite();
		scratch = std::make_unique<ScopedTempDir>("pk4-oracle");
		ASSERT_FALSE(scratch->Path().empty());
		dir = scratch->Path();
		const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/pk4/make_pk4_fixtures.py", {dir});
		ASSERT_EQ(run.status, 0) << run.out;
	}

	static void TearDownTestSuite() { scratch.reset(); }

protected:
	void SetUp() override {
		// If the suite set-up got no directory, each test stops here and does not go looking for
		// archives under a wrong path.
		ASSERT_FALSE(dir.empty());
		kaCVar::RegisterStaticVars();
	}

	static std::string Path(const std::string &archive) { return dir + "/" + archive + ".pk4"; }

	static std::vector<Member> Manifest(const std::string &archive) {
		std::vector<Member> members;
		Json root;
		const std::string text = ReadWholeFile(dir + "/" + archive + ".json");
		EXPECT_TRUE(JsonReader(text).Parse(root)) << archive;
		// The order of the list matters: the tests match entry i with pak->members[i].
		for (const Json &m : root["members"].items) {
			Member out;
			out.raw = m["raw"].text;
			out.name = m["name"].text;
			out.bucket = static_cast<int>(m["bucket"].number);
			out.size = static_cast<uint32_t>(m["size"].number);
			// The reader holds numbers as doubles, which represent every 32-bit value exactly, so
			// no CRC is rounded.
			out.crc = static_cast<uint32_t>(m["crc"].number);
			out.dir = m["dir"].boolean;
			out.bad = m["bad"].boolean;
			out.viaUnzip = m["oracle"].text == "unzip";
			out.expect = m["expect"].text;
			members.push_back(out);
		}
		// A manifest without the list would otherwise pass for an archive with no members.
		EXPECT_FALSE(root["members"].kind != Json::Array) << archive;
		return members;
	}

	// The bytes the outside tools give for a member.
	static std::string Expected(const std::string &archive, const Member &m) {
		if (m.viaUnzip) {
			CommandResult run = RunCommand("unzip -p " + ShellQuote(Path(archive)) + " " + ShellQuote(m.raw));
			EXPECT_EQ(run.status, 0) << archive << " " << m.raw;
			return run.out;
		}
		return ReadWholeFile(dir + "/expect/" + m.expect);
	}

	using PackPtr = std::unique_ptr<pack_t, std::function<void(pack_t *)>>;

	// The deleter gives the pack back to this fixture's fs, so the pointer must not outlive the
	// test. unique_ptr does not call it for null, so a refused archive needs no special care.
	PackPtr Load(const std::string &archive) {
		return PackPtr(fs.LoadZipFile(Path(archive).c_str()), [this](pack_t *p) { fs.FreePack(p); });
	}

	// The member a lookup by name reaches: the first in its bucket.
	fileInPack_s *Find(const pack_t *pak, const std::string &name) {
		// FilenameCompare returns zero for a match, hence the negation.
		for (fileInPack_s *m = pak->hashTable[fs.HashFileName(name.c_str())]; m != nullptr; m = m->next) {
			if (!fs.FilenameCompare(m->name.c_str(), name.c_str())) {
				return m;
			}
		}
		return nullptr;
	}

	// Null means either that no such member is in the table or that ReadFileFromZip refused it;
	// tests that care which look at the warnings too.
	std::unique_ptr<kaFile> Open(pack_t *pak, const std::string &name) {
		fileInPack_s *m = Find(pak, name);
		return std::unique_ptr<kaFile>(m == nullptr ? nullptr : fs.ReadFileFromZip(pak, m, name.c_str()));
	}

	std::string Warnings() {
		std::string all;
		for (const std::string &w : Common().warnings) {
			all += w + "\n";
		}
		return all;
	}

	bool Warned(const char *fragment) { return Common().Warned(fragment); }

	static std::unique_ptr<ScopedTempDir> scratch;
	static std::string dir;
	ScopedConsoleSystems console;
	kaFileSystemLocal fs;
};

std::unique_ptr<ScopedTempDir> PackOracleTest::scratch;
std::string PackOracleTest::dir;

// Every archive a real tool wrote that must load.
const char *const goodArchives[] = {
	"py_stored", "py_deflated", "py_names", "py_descriptors", "py_duplicates", "py_large",
	"py_unsafe", "py_all_empty", "zip_r", "zip_r0", "zip_stdin", "zip_piped",
};

// Compares the loaded table entry by entry with zipfile's view, then checks which entry a lookup
// reaches.
TEST_F(PackOracleTest, MemberTablesEqualZipfileInfolist) {
	for (const char *archive : goodArchives) {
		SCOPED_TRACE(archive);
		const std::vector<Member> manifest = Manifest(archive);
		PackPtr pak = Load(archive);
		ASSERT_NE(pak, nullptr) << Warnings();
		// Must stop the test on a difference, because the loop below indexes pak->members by the
		// manifest's size.
		ASSERT_EQ(pak->numFiles, static_cast<int>(manifest.size()));
		EXPECT_EQ(pak->length, static_cast<int>(ReadWholeFile(Path(archive)).size()));
		for (size_t i = 0; i < manifest.size(); i++) {
			const Member &want = manifest[i];
			const fileInPack_s &got = pak->members[i];
			EXPECT_STREQ(got.name.c_str(), want.name.c_str()) << i;
			EXPECT_EQ(got.size, want.size) << want.name;
			EXPECT_EQ(got.crc, want.crc) << want.name;
			// Hashes the raw spelling, so the bucket must not depend on how the name was
			// normalised when it was stored.
			EXPECT_EQ(fs.HashFileName(want.raw.c_str()), want.bucket) << want.raw;
		}
		// Lookups by any spelling reach the entry that comes last in the directory; names that
		// climb out of the game folder are reached by none.
		for (size_t i = 0; i < manifest.size(); i++) {
			const Member &want = manifest[i];
			// An entry is reachable only if no later one has the same name. With one name at
			// positions 0 and 2, position 0 is passed over and the lookup must return position 2.
			bool last = true;
			for (size_t j = i + 1; j < manifest.size(); j++) {
				last = last && manifest[j].name != want.name;
			}
			if (!last) {
				continue;
			}
			std::string upper = want.raw;
			for (char &c : upper) {
				c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
			}
			if (IsUnsafeName(want.name)) {
				// Such an entry still counts in numFiles and is in members; it is just absent from
				// the lookup.
				EXPECT_EQ(Find(pak.get(), want.name), nullptr) << want.name;
				EXPECT_FALSE(fs.PackHasFile(pak.get(), want.name.c_str())) << want.name;
				continue;
			}
			// Comparing addresses, not names, tells duplicates apart.
			EXPECT_EQ(Find(pak.get(), want.name), &pak->members[i]) << want.name;
			EXPECT_TRUE(fs.PackHasFile(pak.get(), want.name.c_str())) << want.name;
			EXPECT_TRUE(fs.PackHasFile(pak.get(), want.raw.c_str())) << want.raw;
			EXPECT_TRUE(fs.PackHasFile(pak.get(), upper.c_str())) << upper;
		}
	}
}

TEST_F(PackOracleTest, MemberBytesEqualUnzip) {
	for (const char *archive : goodArchives) {
		SCOPED_TRACE(archive);
		const std::vector<Member> manifest = Manifest(archive);
		PackPtr pak = Load(archive);
		ASSERT_NE(pak, nullptr) << Warnings();
		std::map<std::string, const Member *> latest;
		for (const Member &m : manifest) {
			if (!IsUnsafeName(m.name)) {
				// Later entries overwrite earlier ones, leaving the one a lookup should find. The
				// map points into manifest, which must therefore not change while it is used.
				latest[m.name] = &m;
			}
		}
		for (const auto &[name, m] : latest) {
			std::unique_ptr<kaFile> f = Open(pak.get(), name);
			ASSERT_NE(f, nullptr) << name;
			EXPECT_EQ(f->Length(), static_cast<int>(m->size)) << name;
			EXPECT_EQ(f->GetContainerChecksum(), pak->checksum);
			const ReadResult r = ReadToEnd(f.get(), 4096);
			EXPECT_FALSE(r.error) << name;
			EXPECT_TRUE(r.bytes == Expected(archive, *m)) << name;
			// One request of exactly the length, as whole-file loads do.
			ASSERT_EQ(f->Seek(0, FS_SEEK_SET), 0) << name;
			// The spare byte gives even an empty member a non-empty buffer; it is cut off again
			// before the comparison.
			std::string whole(m->size + 1, '\0');
			EXPECT_EQ(f->Read(whole.data(), static_cast<int>(m->size)), static_cast<int>(m->size)) << name;
			whole.resize(m->size);
			EXPECT_TRUE(whole == r.bytes) << name;
		}
	}
}

// The checksum covers the CRCs from the directory, not the data. That is why archives with bzip2
// or encrypted members can be listed here although those members do not open.
TEST_F(PackOracleTest, ChecksumIsMd4FoldOfNonEmptyCrcs) {
	const char *const archives[] = {
		"py_stored", "py_names", "py_descriptors", "py_duplicates", "py_unsafe", "py_all_empty",
		"zip_r", "zip_stdin", "h_bzip2", "h_encrypted",
	};
	for (const char *archive : archives) {
		SCOPED_TRACE(archive);
		std::string words;
		for (const Member &m : Manifest(archive)) {
			if (m.size != 0) {
				for (int b = 0; b < 4; b++) {
					// Each CRC enters low byte first: 0x11223344 adds 44 33 22 11. The order of
					// members counts as well, as the words are hashed as one run.
					words += static_cast<char>((m.crc >> (8 * b)) & 0xFF);
				}
			}
		}
		PackPtr pak = Load(archive);
		ASSERT_NE(pak, nullptr) << Warnings();
		EXPECT_EQ(pak->checksum, OpenSslMd4Fold(words, dir));
	}
}

// minizip cannot open an archive that is nothing but its end record, so such an archive may be
// refused; if it loads, it is an empty pack with the checksum of no CRCs.
TEST_F(PackOracleTest, AnArchiveWithoutEntriesIsEmptyOrRefused) {
	PackPtr pak = Load("py_no_members");
	if (pak == nullptr) {
		EXPECT_FALSE(Common().warnings.empty());
		return;
	}
	EXPECT_EQ(pak->numFiles, 0);
	// The expected value is the fold of the MD4 of no input at all, which is not zero.
	EXPECT_EQ(pak->checksum, OpenSslMd4Fold("", dir));
}

// A CRC is taken over the uncompressed bytes, so the packing method must not show in the checksum
// of archives with the same content.
TEST_F(PackOracleTest, StoredAndDeflatedCopiesShareTheChecksum) {
	const std::vector<std::vector<const char *>> groups = {
		{"py_stored", "py_deflated"},
		{"zip_r", "zip_r0", "zip_piped"},
	};
	for (const auto &group : groups) {
		PackPtr first = Load(group[0]);
		ASSERT_NE(first, nullptr);
		for (size_t i = 1; i < group.size(); i++) {
			PackPtr other = Load(group[i]);
			ASSERT_NE(other, nullptr) << group[i];
			EXPECT_EQ(other->checksum, first->checksum) << group[0] << " vs " << group[i];
		}
	}
}

TEST_F(PackOracleTest, SeeksInALargeDeflatedMember) {
	PackPtr pak = Load("py_large");
	ASSERT_NE(pak, nullptr);
	const std::vector<Member> manifest = Manifest("py_large");
	const std::string all = Expected("py_large", manifest[1]);
	// Confirms that entry 1 really is the large member before its bytes serve as the reference for
	// every position below.
	ASSERT_EQ(all.size(), 100000u);
	std::unique_ptr<kaFile> f = Open(pak.get(), "maps/big.bin");
	ASSERT_NE(f, nullptr);
	char buf[1000];

	EXPECT_EQ(f->Seek(70000, FS_SEEK_SET), 0);
	EXPECT_EQ(f->Tell(), 70000);
	ASSERT_EQ(f->Read(buf, 1000), 1000);
	EXPECT_EQ(std::string(buf, 1000), all.substr(70000, 1000));
	// Going back relative to the current position is refused, although an absolute seek to an
	// earlier place works, as the later seek to 0 shows.
	EXPECT_EQ(f->Seek(-1, FS_SEEK_CUR), -1);

	// The offset from the end counts backwards as a positive number: 100 leads to 100000 - 100 =
	// 99900, unlike fseek, which would want -100.
	EXPECT_EQ(f->Seek(100, FS_SEEK_END), 0);
	EXPECT_EQ(f->Tell(), 99900);
	EXPECT_EQ(f->Read(buf, 1000), 100);
	EXPECT_EQ(std::string(buf, 100), all.substr(99900));
	// At the end a read gives 0, not an error; ReadToEnd depends on this to tell the two apart.
	EXPECT_EQ(f->Read(buf, 1000), 0);

	// Forward from the current position, after going back to the start.
	EXPECT_EQ(f->Seek(0, FS_SEEK_SET), 0);
	EXPECT_EQ(f->Seek(40000, FS_SEEK_CUR), 0);
	ASSERT_EQ(f->Read(buf, 1000), 1000);
	EXPECT_EQ(std::string(buf, 1000), all.substr(40000, 1000));

	// One past the length is refused from either end.
	EXPECT_EQ(f->Seek(100001, FS_SEEK_SET), -1);
	EXPECT_EQ(f->Seek(100001, FS_SEEK_END), -1);
	EXPECT_EQ(f->Seek(0, FS_SEEK_SET), 0);
	// After the refused seeks the member must still read from start to end unharmed.
	EXPECT_TRUE(ReadToEnd(f.get(), 65536).bytes == all);
}

// What a damaged or forged archive must come to.
enum class Outcome {
	Refused,       // not loaded, with a warning
	MemberRefused, // loads; the member does not open ("Could not open"), the others read right
	ReadError,     // loads; the member opens but reading it reports an error, never good data
	MemberFails,   // loads; the member either does not open or reads as an error
	Skipped,       // loads with a warning naming the member, which is then not found
};

// One archive with its expected outcome. The member names are null for refused archives, whose
// case ends before they are used.
struct HostileCase {
	const char *archive;
	Outcome outcome;
	const char *badMember;
	const char *goodMember;
};

const HostileCase hostileCases[] = {
	{"h_bzip2", Outcome::MemberRefused, "packed.bin", "ok.txt"},
	{"h_lzma", Outcome::MemberRefused, "packed.bin", "ok.txt"},
	{"h_encrypted", Outcome::MemberRefused, "secret.txt", "plain.txt"},
	{"h_crc_stored", Outcome::ReadError, "flipped.bin", "ok.txt"},
	{"h_crc_deflated", Outcome::ReadError, "flipped.bin", "ok.txt"},
	{"h_bad_offset", Outcome::MemberFails, "lost.txt", "ok.txt"},
	{"h_member_size", Outcome::Skipped, "grown.bin", "ok.txt"},
	{"h_cd_size", Outcome::Refused, nullptr, nullptr},
	{"h_count_65535", Outcome::Refused, nullptr, nullptr},
	{"h_forged_end", Outcome::Refused, nullptr, nullptr},
	{"h_count_zip64", Outcome::Refused, nullptr, nullptr},
	{"h_count_zip64_wrap", Outcome::Refused, nullptr, nullptr},
	{"h_truncated", Outcome::Refused, nullptr, nullptr},
	{"h_truncated_end", Outcome::Refused, nullptr, nullptr},
	{"h_empty_file", Outcome::Refused, nullptr, nullptr},
	{"h_garbage", Outcome::Refused, nullptr, nullptr},
	{"no_such_archive", Outcome::Refused, nullptr, nullptr},
};

// For archives that load, the intact member is read first, which shows that the damage stays with
// the bad one; then the bad member is opened and judged by the outcome.
TEST_F(PackOracleTest, HostileArchivesAreRefusedOrReadAsErrors) {
	for (const HostileCase &c : hostileCases) {
		SCOPED_TRACE(c.archive);
		// Each archive is judged by its own messages, so those of the previous one are dropped.
		Common().Clear();
		PackPtr pak = Load(c.archive);
		// Bad input may raise warnings but must never reach the error paths that stop the game.
		EXPECT_TRUE(Common().fatalErrors.empty());
		EXPECT_TRUE(Common().errors.empty());
		if (c.outcome == Outcome::Refused) {
			EXPECT_EQ(pak, nullptr);
			EXPECT_FALSE(Common().warnings.empty());
			continue;
		}
		ASSERT_NE(pak, nullptr);
		const std::vector<Member> manifest = Manifest(c.archive);
		for (const Member &m : manifest) {
			if (m.name == c.goodMember) {
				std::unique_ptr<kaFile> good = Open(pak.get(), m.name);
				ASSERT_NE(good, nullptr);
				const ReadResult r = ReadToEnd(good.get(), 4096);
				EXPECT_FALSE(r.error);
				EXPECT_EQ(r.bytes, Expected(c.archive, m));
			}
		}

		if (c.outcome == Outcome::Skipped) {
			EXPECT_TRUE(Warned((std::string("'") + c.badMember + "' in pk4").c_str())) << Warnings();
		}
		// Separates loading from opening: a "Could not open" found below must come from the Open
		// call that follows.
		Common().Clear();
		std::unique_ptr<kaFile> bad = Open(pak.get(), c.badMember);
		switch (c.outcome) {
		case Outcome::MemberRefused:
			EXPECT_EQ(bad, nullptr);
			EXPECT_TRUE(Warned("Could not open"));
			break;
		case Outcome::ReadError: {
			ASSERT_NE(bad, nullptr);
			EXPECT_TRUE(ReadToEnd(bad.get(), 4096).error);
			// A single request for the whole member must not hand the damaged bytes over as good.
			ASSERT_EQ(bad->Seek(0, FS_SEEK_SET), 0);
			std::vector<char> whole(static_cast<size_t>(bad->Length()) + 1);
			// Either an error or a short count will do. What must not happen is a full count,
			// which a caller would take as complete, good data.
			EXPECT_NE(bad->Read(whole.data(), bad->Length()), bad->Length());
			break;
		}
		case Outcome::MemberFails:
			// Both ways of failing are allowed, but a member that does not open has to leave a
			// warning.
			if (bad == nullptr) {
				EXPECT_FALSE(Common().warnings.empty());
			} else {
				EXPECT_TRUE(ReadToEnd(bad.get(), 4096).error);
			}
			break;
		case Outcome::Skipped:
			EXPECT_FALSE(fs.PackHasFile(pak.get(), c.badMember));
			EXPECT_EQ(bad, nullptr);
			break;
		// Refused archives left the loop body above; the case is here so that the switch names
		// every outcome.
		case Outcome::Refused:
			break;
		}
		EXPECT_TRUE(Common().fatalErrors.empty());
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
