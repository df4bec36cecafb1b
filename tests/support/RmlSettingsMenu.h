#pragma once

// The settings menu the incremental-update tests and benchmarks run on, the same page
// tools/retained_layout_oracle.py --perf times in Chromium: 125 flex rows, each of a label, a value
// and a knob, in a fixed-size flex column that clips: 501 elements. Each row has a fixed size and
// clips, so its content is laid out inside it.

#include <string>

namespace rmlTest {

constexpr int settingsMenuRows = 125;

inline const char *SettingsMenuSheet() {
	return "body{margin:0;font-family:RuiTest;font-size:16px;line-height:20px;}"
	       "div{display:block;}"
	       "#menu{display:flex;flex-direction:column;width:480px;height:360px;overflow:hidden;}"
	       ".row{display:flex;align-items:center;flex-shrink:0;width:460px;height:24px;padding:0 10px;"
	       "overflow:hidden;background-color:#203040;}"
	       ".label{flex-grow:1;white-space:nowrap;}"
	       ".value{width:120px;text-align:right;}"
	       ".knob{width:12px;height:12px;margin-left:8px;background-color:#ffffff;}";
}

// rows other than the menu's own make the same page larger or smaller (4 elements a row).
inline std::string SettingsMenuBody(int rows = settingsMenuRows) {
	std::string body = "<div id='menu'>";
	for (int i = 0; i < rows; i++) {
		const std::string n = std::to_string(i);
		body += "<div class='row' id='row" + n + "'><div class='label' id='label" + n + "'>Setting " + n +
		        "</div><div class='value' id='value" + n + "'>" + std::to_string(i * 7 % 100) +
		        " %</div><div class='knob' id='knob" + n + "'></div></div>";
	}
	return body + "</div>";
}

inline std::string SettingsMenuDocument(int rows = settingsMenuRows) {
	return std::string("<rml><head><style>") + SettingsMenuSheet() + "</style></head><body>" + SettingsMenuBody(rows) +
	       "</body></rml>";
}

} // namespace rmlTest
