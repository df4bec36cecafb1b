// The endpoint a local client dials for the server bound to net_ip and net_port.

#include <string>

#include <gtest/gtest.h>

#include "platform/NetworkEndpoint.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(LocalServerEndpointTest, WildcardsBecomeLoopbackAndWhatDoesNotFitIsRefused) {
	struct Case {
		const char *host;
		int port;
		// The size told to the function, which may be smaller than the real buffer.
		size_t size;
		bool ok;
		const char *text;
	} cases[] = {
	    {"", 27666, 64, true, "127.0.0.1:27666"},
	    {nullptr, 27666, 64, true, "127.0.0.1:27666"},
	    {"LocalHost", 1, 64, true, "127.0.0.1:1"},
	    {"::", 5, 64, true, "[::1]:5"},
	    {"[::]", 5, 64, true, "[::1]:5"},
	    {"fe80::1", 0, 64, true, "[fe80::1]"},
	    {"10.0.0.2", 80, 64, true, "10.0.0.2:80"},
	    {"0.0.0.0", 0, 64, false, ""},
	    {"10.0.0.2", 80, 11, false, ""},
	    {"10.0.0.2", 80, 12, true, "10.0.0.2:80"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.host != nullptr ? c.host : "(null)") + " " + std::to_string(c.port) + " " +
		             std::to_string(c.size));
		// Old content shows that a refusal leaves an empty string behind.
		char buffer[64] = "junk";
		EXPECT_EQ(kaNetworkEndpoint::FormatLocalServerEndpoint(c.host, c.port, buffer, c.size), c.ok);
		EXPECT_STREQ(buffer, c.text);
	}
	// A null buffer is refused whatever size is given.
	EXPECT_FALSE(kaNetworkEndpoint::FormatLocalServerEndpoint("", 1, nullptr, 8));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
