#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

// Writes a ".pk4" at path (its folder made as needed) with Python's zipfile, deflated, from
// "name=content" members, and returns the pack checksum Python computes: the MD4 of the non-empty
// members' CRC-32s (little-endian, directory order) folded to 32 bits. 0 after a failure, which the
// test reports.
inline uint32_t WriteTestPak(const std::string &path, const std::vector<std::string> &members) {
	static const char *const script = R"(import sys, zipfile, struct, subprocess
path = sys.argv[1]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for pair in sys.argv[2:]:
        name, data = pair.split('=', 1)
        z.writestr(name, data)
crcs = b''.join(struct.pack('<I', i.CRC) for i in zipfile.ZipFile(path).infolist() if i.file_size)
d = subprocess.run(['openssl', 'dgst', '-md4', '-provider', 'legacy', '-provider', 'default', '-binary'],
                   input=crcs, capture_output=True, check=True).stdout
w = struct.unpack('<4I', d)
print('%x' % (w[0] ^ w[1] ^ w[2] ^ w[3]))
)";
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::vector<std::string> args{path};
	args.insert(args.end(), members.begin(), members.end());
	const CommandResult run = RunPython(script, args);
	EXPECT_EQ(run.status, 0) << path << "\n" << run.out;
	return run.status == 0 ? static_cast<uint32_t>(std::stoul(run.out, nullptr, 16)) : 0;
}
