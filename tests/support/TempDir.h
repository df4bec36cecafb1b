#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under /tmp for one test (or one suite), removed with all it holds when the object
// goes, so a failed test leaves nothing behind for the next run.
class ScopedTempDir {
public:
	// The folder is /tmp/velmor-<tag>-XXXXXX; a failure to make it fails the current test and throws,
	// so that nothing is written relative to an empty path.
	explicit ScopedTempDir(const std::string &tag);
	~ScopedTempDir();
	ScopedTempDir(const ScopedTempDir &) = delete;
	ScopedTempDir &operator=(const ScopedTempDir &) = delete;

	const std::string &Path() const { return path; }

	// Writes contents to a file below the folder, making the folders on the way; returns its path.
	std::string Write(const std::string &relative, const std::string &contents) const;

private:
	std::string path;
};

// Writes contents to path byte for byte, making the folders on the way.
void WriteFile(const std::filesystem::path &path, const std::string &contents);

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFileBytes(const std::string &path);

// Quotes s as one shell word.
std::string ShellQuote(const std::string &s);

struct CommandResult {
	int status = -1; // as wait() reports it: 0 on a clean exit
	std::string out; // everything written to stdout
};

// Runs a shell command and captures its stdout; stderr is left to the test log.
CommandResult RunCommand(const std::string &command);

// Runs a script file, or a script given as text, with the system's Python; each argument is passed
// as one word.
CommandResult RunPythonFile(const std::string &scriptPath, const std::vector<std::string> &args = {});
CommandResult RunPython(const std::string &script, const std::vector<std::string> &args = {});

// Runs a Python oracle that must succeed and returns its output lines without line ends.
std::vector<std::string> PythonLines(const std::string &script, const std::vector<std::string> &args = {});
