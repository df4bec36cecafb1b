// The URL policy: which addresses may be fetched or opened. IPv6 literals are judged against
// Python's ipaddress module on a generated corpus of valid and broken texts.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/URLPolicy.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

bool Authority(const std::string &text) {
	return kaURLPolicy::AuthorityHasHost(text.data(), text.data() + text.size());
}

bool IPv6(const std::string &text) {
	return kaURLPolicy::IsIPv6Literal(text.data(), text.data() + text.size());
}

TEST(UrlPolicyTest, AcceptsBoundedHttpUrlsWithAHost) {
	const struct {
		const char *url;
		bool allowed;
	} cases[] = {
		// Accepted.
		{"HTTP://Example.COM/files/pak.pk4", true},
		{"https://[::1]:8443/", true},
		{"http://example.com", true},
		{"https://example.com:443?x=1#frag", true},
		{"http://a.b-c.example/path?q", true},
		{"http://192.168.0.1:80/", true},
		{"http://010.0.0.255/", true},
		{"http://1.2.3.com/", true},
		{"https://[::ffff:127.0.0.1]/", true},
		{"https://[2001:DB8::1]", true},
		{"http://example.com:0/", true},
		{"http://example.com:65535/", true},
		{"http://example.com/caf\xc3\xa9", true},
		{"http://example.com/a%20b", true},
		// Refused.
		{"ftp://example.com/", false},
		{"file:///etc/passwd", false},
		{"http:/example.com/", false},
		{"http//example.com/", false},
		{"javascript:alert(1)", false},
		{"http://user@example.com/", false},
		{"http://user:pass@example.com/", false},
		{"http://example.com:/", false},
		{"http://example.com:65536/", false},
		{"http://example.com:99999999999999999999/", false},
		{"http://example.com:8a/", false},
		{"http://example.com:80:81/", false},
		{"http://:80/", false},
		{"http://1.2.3/", false},
		{"http://1234/", false},
		{"http://1.2.3.256/", false},
		{"http://1.2.3.4.5/", false},
		{"http://1.2.3.0004/", false},
		{"http://-example.com/", false},
		{"http://example-.com/", false},
		{"http://exa_mple.com/", false},
		{"http://example..com/", false},
		{"http://example.com./", false},
		{"http://.example.com/", false},
		{"http://exa mple.com/", false},
		{"http://example.com/a b", false},
		{" http://example.com/", false},
		{"http://example.com/\t", false},
		{"http://[::1/", false},
		{"http://[::1]x/", false},
		{"http://[::1]:/", false},
		{"http://[1.2.3.4]/", false},
		{"http://[::1%25eth0]/", false},
		{"http://::1/", false},
		{"http://ex]ample.com/", false},
		{"http://caf\xc3\xa9.com/", false},
		{"http://ex%41mple.com/", false},
		{"http:///path", false},
		{"http://", false},
		{"http://example.com/\"", false},
		{"http://example.com/<", false},
		{"http://example.com/>", false},
		{"http://example.com/\\", false},
		{"http://example.com/^", false},
		{"http://example.com/`", false},
		{"http://example.com/{", false},
		{"http://example.com/|", false},
		{"http://example.com/}", false},
		{"http://example.com/\x7f", false},
		{"", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaURLPolicy::IsAllowedHTTPURL(c.url), c.allowed) << c.url;
	}
	EXPECT_FALSE(kaURLPolicy::IsAllowedHTTPURL(nullptr));
}

TEST(UrlPolicyTest, LengthsAndHostSizesAtTheirLimits) {
	const std::string prefix = "http://example.com/";
	std::string url = prefix + std::string(4095 - prefix.size(), 'a');
	EXPECT_TRUE(kaURLPolicy::IsAllowedHTTPURL(url.c_str()));
	url += 'a';
	EXPECT_FALSE(kaURLPolicy::IsAllowedHTTPURL(url.c_str()));
	url += std::string(100000, 'a');
	EXPECT_FALSE(kaURLPolicy::IsAllowedHTTPURL(url.c_str()));

	const std::string label63(63, 'a');
	EXPECT_TRUE(Authority(label63 + ".com"));
	EXPECT_FALSE(Authority(label63 + "a.com"));
	// 253 characters in all, then 254.
	std::string host = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
	ASSERT_EQ(host.size(), 253u);
	EXPECT_TRUE(Authority(host));
	EXPECT_TRUE(Authority(host + ":80"));
	EXPECT_FALSE(Authority(host + "b"));
	EXPECT_FALSE(Authority(""));
	EXPECT_FALSE(kaURLPolicy::AuthorityHasHost(nullptr, nullptr));
	// The authority ends where it is told to, not at a terminating zero.
	const char text[] = "example.com:80/more";
	EXPECT_TRUE(kaURLPolicy::AuthorityHasHost(text, text + 14));
	EXPECT_FALSE(kaURLPolicy::AuthorityHasHost(text, text + 15));
	EXPECT_FALSE(kaURLPolicy::AuthorityHasHost(text, text + 12));
	EXPECT_FALSE(Authority(std::string("exa\0mple.com", 12)));
	EXPECT_FALSE(IPv6(std::string("::\0", 3)));
}

TEST(UrlPolicyTest, IPv6LiteralsAgreeWithPython) {
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/url/ipv6_oracle.py", {"38"});
	ASSERT_EQ(run.status, 0);
	int accepted = 0;
	int refused = 0;
	int leadingZeros = 0;
	size_t start = 0;
	while (start < run.out.size()) {
		size_t end = run.out.find('\n', start);
		if (end == std::string::npos) {
			end = run.out.size();
		}
		const std::string line = run.out.substr(start, end - start);
		start = end + 1;
		const size_t tab1 = line.find('\t');
		const size_t tab2 = line.find('\t', tab1 + 1);
		ASSERT_TRUE(tab1 == 1 && tab2 != std::string::npos) << line;
		const bool python = line[0] == '1';
		const std::string kind = line.substr(tab1 + 1, tab2 - tab1 - 1);
		const std::string text = line.substr(tab2 + 1);
		// Leading zeros in the IPv4 tail are part of RFC 4291's forms; Python alone refuses them, and
		// its verdict here is for the same text without them.
		if (kind == "lz") {
			leadingZeros++;
		}
		EXPECT_EQ(IPv6(text), python) << "'" << text << "' (" << kind << ")";
		(python ? accepted : refused)++;
	}
	// The corpus reaches both outcomes in number, and the forms Python alone refuses.
	EXPECT_GT(accepted, 5000);
	EXPECT_GT(refused, 5000);
	EXPECT_GT(leadingZeros, 200);
}

TEST(UrlPolicyTest, IPv6LiteralForms) {
	const struct {
		const char *text;
		bool valid;
	} cases[] = {
		{"::", true},
		{"::1", true},
		{"1::", true},
		{"1:2:3:4:5:6:7:8", true},
		{"1:2:3:4:5:6:7::", true},
		{"::2:3:4:5:6:7:8", true},
		{"1:2:3:4:5:6:1.2.3.4", true},
		{"::ffff:127.0.0.1", true},
		{"::ffff:127.000.00.1", true},
		{"1:2:3:4:5::1.2.3.4", true},
		{"", false},
		{":", false},
		{":::", false},
		{"1::2::3", false},
		{"1:2:3:4:5:6:7:8::", false},
		{"1:2:3:4:5:6::1.2.3.4", false},
		{"1:2:3:4:5:6:7", false},
		{"1:2:3:4:5:6:7:8:9", false},
		{":1:2:3:4:5:6:7", false},
		{"1:2:3:4:5:6:7:", false},
		{"12345::", false},
		{"1.2.3.4", false},
		{"::1.2.3.4:1", false},
		{"::1.2.3", false},
		{"::1.2.3.4.5", false},
		{"::1.2.3.256", false},
		{"::1.2.3.0004", false},
		{"::1%eth0", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(IPv6(c.text), c.valid) << c.text;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
