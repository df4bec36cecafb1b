// A test hook of the running client: with VELMOR_GUI_DC_REPORT=1 in the environment the manager's
// device context answers "ui_deviceContextReport [font ...]" with the mapping, expansion and
// cinematic bars of the 640 x 480 screen on the current viewport, after finding the named fonts
// and bringing every font up to date as a text call would. Nothing registers it in play.

#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/text/CmdArgs.h"
#include "ui/dc/DeviceContext.h"

namespace {

kaDeviceContext *reportContext = nullptr;
const char REPORT_COMMAND[] = "ui_deviceContextReport";

void Report_f(const kaCmdArgs &args) {
	kaDeviceContext *dc = reportContext;
	if (dc == nullptr) {
		return;
	}
	for (int i = 1; i < args.Argc(); i++) {
		dc->FindFont(args.Argv(i));
	}
	dc->SetFont(0);
	dc->SetFontByScale(0.25f);
	float scaleX = 0, scaleY = 0, offsetX = 0, offsetY = 0, extraX = 0, extraY = 0;
	dc->CalcVirtualScaleOffset(640.0f, 480.0f, scaleX, scaleY, offsetX, offsetY);
	dc->GetVirtualScreenExpansion(640.0f, 480.0f, extraX, extraY);
	kaRectangle bars[5];
	dc->GetCinematic16x9Bars(640.0f, 480.0f, bars[0], bars[1], bars[2], bars[3], bars[4]);
	float vw = 0, vh = 0;
	kaDeviceContext::ViewportSize(vw, vh);
	kaStr line;
	line = va("GUI device context: viewport %dx%d aspect %d fonts %d transform %.9g %.9g %.9g %.9g expansion %.9g "
	          "%.9g bars",
	          static_cast<int>(vw), static_cast<int>(vh), dc->GetAspectCorrection() ? 1 : 0,
	          kaDeviceContext::fonts.Num(), scaleX, scaleY, offsetX, offsetY, extraX, extraY);
	for (const kaRectangle &r : bars) {
		line += va(" %.9g %.9g %.9g %.9g", r.x, r.y, r.w, r.h);
	}
	common->Printf("%s\n", line.c_str());
}

} // namespace

void UI_DeviceContextReportInit(kaDeviceContext *dc) {
	const char *value = std::getenv("VELMOR_GUI_DC_REPORT");
	if (value == nullptr || std::strcmp(value, "1") != 0 || cmdSystem == nullptr) {
		return;
	}
	reportContext = dc;
	cmdSystem->AddCommand(REPORT_COMMAND, Report_f, CMD_FL_SYSTEM, "report the GUI device context (test hook)");
}

void UI_DeviceContextReportShutdown() {
	if (reportContext != nullptr && cmdSystem != nullptr) {
		cmdSystem->RemoveCommand(REPORT_COMMAND);
	}
	reportContext = nullptr;
}
