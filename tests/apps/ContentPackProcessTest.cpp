// The real dedicated server's content-pack checks on a copy of the demo install: the verified-packs
// file against the records a Python script rebuilds from the packs themselves, and the fatal errors
// and notices of changed, missing and misplaced packs.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace dedProcess;

namespace {

// What the verified-packs file must hold after the runtime packs were hashed in table order: one
// record per pack, newest first, from os.stat, md5sum and the pack checksum (the MD4 of the members'
// CRC-32s, folded to 32 bits).
const char *const verifiedScript = R"(import os, struct, subprocess, sys, zipfile
lines = ['velMor verified runtime packs 1']
for path in reversed(sys.argv[1:]):
    st = os.stat(path)
    md5 = subprocess.run(['md5sum', path], capture_output=True, check=True, text=True).stdout[:32]
    infos = zipfile.ZipFile(path).infolist()
    crcs = b''.join(struct.pack('<I', i.CRC) for i in infos if i.file_size)
    d = subprocess.run(['openssl', 'dgst', '-md4', '-provider', 'legacy', '-provider', 'default', '-binary'],
                       input=crcs, capture_output=True, check=True).stdout
    w = struct.unpack('<4I', d)
    checksum = w[0] ^ w[1] ^ w[2] ^ w[3]
    lines.append('%s %x %x %x %x %x %x %x %s' % (md5, st.st_size, st.st_mtime_ns, st.st_ctime_ns, 0, st.st_ino,
                                                checksum, len(infos), path))
sys.stdout.write('\n'.join(lines) + '\n')
)";

// Each test works on its own copy of the demo install, because the tests touch, alter, rename and
// add packs that other tests read from demoPath. The folder name holds a blank, so paths must be
// quoted wherever they enter a shell command.
class ContentPackProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_FALSE(tmp.Path().empty());
		install = tmp.Path() + "/install";
		save = tmp.Path() + "/save";
		fs::copy(demoPath, install, fs::copy_options::recursive);
	}

	// Starts the server once and returns its status with both output streams joined. args goes
	// into the shell command as it stands, so a caller quotes its own values. Input comes from
	// /dev/null and +quit comes last, so a good start ends by itself; after 600 seconds timeout
	// ends it with a status other than 0.
	CommandResult Run(const std::string &args = "") {
		return RunCommand("timeout 600 " + ShellQuote(dedPath) + " +set fs_basepath " + ShellQuote(install) +
		                  " +set fs_savepath " + ShellQuote(save) + " " + args + " +quit </dev/null 2>&1");
	}

	std::string Pak(int i) const { return install + "/basevlq/pak" + std::to_string(i) + ".pk4"; }
	std::string Verified() const { return save + "/basevlq/generated/packs/verified.txt"; }

	ScopedTempDir tmp{"contentpack proc"};
	std::string install, save;
};

// Three starts share one save folder and depend on their order: the first writes the record, the
// second must find it valid for all three packs, and the third must see that one pack no longer
// matches.
TEST_F(ContentPackProcessTest, TheFirstStartHashesAndRecordsTheRuntimePacksAndLaterStartsTrustTheRecord) {
	const CommandResult first = Run();
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(Count(first.out, "Verified pk4 " + Pak(i) + ": hashed in "), 1u) << first.out;
	}
	// The script reverses its arguments, so passing packs 0, 1, 2 gives records in the order 2, 1,
	// 0. It reads the packs' modification and change times, so nothing may alter the packs between
	// the first start and this call.
	const CommandResult expected = RunPython(verifiedScript, {Pak(0), Pak(1), Pak(2)});
	ASSERT_EQ(expected.status, 0) << expected.out;
	const std::string recorded = ReadFileBytes(Verified());
	EXPECT_EQ(recorded, expected.out);

	const auto written = fs::last_write_time(Verified());
	const CommandResult second = Run();
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	EXPECT_EQ(Count(second.out, "unchanged since its checksum was recorded"), 3u) << second.out;
	EXPECT_EQ(Count(second.out, "hashed in"), 0u);
	EXPECT_EQ(ReadFileBytes(Verified()), recorded);
	// Equal bytes alone would also result from writing the same record again; the unchanged time
	// shows that the second start left the file alone.
	EXPECT_EQ(fs::last_write_time(Verified()), written);

	// touch changes the pack's times but not its bytes. The two counts below together show that
	// pack 1 was hashed again and the other two were not.
	ASSERT_EQ(RunCommand("touch " + ShellQuote(Pak(1))).status, 0);
	const CommandResult touched = Run();
	ASSERT_TRUE(ExitedWith(touched, 0)) << touched.out;
	EXPECT_EQ(Count(touched.out, "hashed in"), 1u) << touched.out;
	EXPECT_EQ(Count(touched.out, "Verified pk4 " + Pak(1) + ": hashed in "), 1u) << touched.out;
}

// Each case changes one thing in the install and undoes it before the next, so a failed start can
// be put down to that change alone.
TEST_F(ContentPackProcessTest, ChangedMissingAndMisplacedPacks) {
	// A changed core pack ends start-up.
	const std::string core = ReadFileBytes(Pak(0));
	// Appending a member keeps the archive readable but changes its checksum, which is built from
	// the members' CRCs.
	ASSERT_EQ(RunPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'a').writestr('extra.txt', 'x')\n", {Pak(0)})
	              .status,
	          0);
	CommandResult run = Run();
	// A crash or a timeout would also give a status other than 0, so the messages below are what
	// tie the failure to the changed pack.
	EXPECT_FALSE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out,
	              {"velMor runtime content packs in 'basevlq' are missing or modified.",
	               "checksum mismatch for basevlq/pak0.pk4, core runtime content (expected ", "from " + Pak(0) + ")"});
	WriteFile(Pak(0), core);

	// The server does without the light grids.
	fs::rename(Pak(1), tmp.Path() + "/pak1.pk4");
	run = Run();
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "Client-only pk4 basevlq/pak1.pk4 (light grids) is not installed; this server does not "
	                         "need it\n"),
	          1u)
	    << run.out;
	fs::rename(tmp.Path() + "/pak1.pk4", Pak(1));

	// A retail archive copied into the runtime folder, unless the retail checks are off.
	fs::copy_file(install + "/tzbase/pak003.pk4", install + "/basevlq/pak003.pk4");
	// The original stays in tzbase, which is why the message speaks of both folders.
	run = Run();
	EXPECT_FALSE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Retail Tharn 4 media pk4 files must be installed in 'tzbase', not 'basevlq'.",
	                        "pak003.pk4 was found in both tzbase and basevlq; remove the copy from basevlq (" +
	                            install + "/basevlq/pak003.pk4)"});
	// The misplaced copy is still there; only the setting differs from the start before.
	run = Run("+set fs_validateOfficialPaks 0");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "present, no reference checksum to verify"), 0u);
}

// Packs the demo under two time zones and compares each result with the pack in the demo install,
// so the two also equal each other. Zip entries hold a date and time without a zone, so a packer
// that took them from local time would give different bytes here.
TEST(DemoPackingTest, TwoPackingsGiveTheSameBytes) {
	ScopedTempDir tmp("demo packing");
	ASSERT_FALSE(tmp.Path().empty());
	const std::string pack = std::string(VELMOR_SOURCE_DIR) + "/demo/pack_demo.py";
	for (const char *zone : {"UTC", "Pacific/Kiritimati"}) {
		// Only the first letter of the zone names the file, U.pk4 and P.pk4, because the slash in
		// Pacific/Kiritimati would make a folder. A further zone needs a different first letter to
		// get a file of its own.
		const std::string out = tmp.Path() + "/" + zone[0] + ".pk4";
		const CommandResult run =
		    RunCommand(std::string("TZ=") + zone + " /usr/bin/python3 " + ShellQuote(pack) + " folder " +
		               ShellQuote(out) + " " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0") + " " +
		               ShellQuote(std::string(VELMOR_BINARY_DIR) + "/demo-generated/basevlq/pak0"));
		ASSERT_EQ(run.status, 0) << run.out;
		EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(demoPath + "/basevlq/pak0.pk4")) << zone;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
