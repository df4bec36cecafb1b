#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "ui/Rectangle.h"
#include "ui/window/Window.h"

class kaMaterial;

// One marker of the timeline: an image found beside the statistics file, at the time its name gives.
struct markerData_t {
	int time = 0;
	const kaMaterial *mat = nullptr;
	kaRectangle rect;
};

/*
	The demo timeline ("markerDef"): a graph of four recorded series drawn once per activation into
	the first stage image of the window's background, the markers found beside the statistics file,
	a time label under the pointer and a stop marker. Clicks choose a time and hand the owner of the
	GUI a seek or pause command.
*/
class kaMarkerWindow : public kaWindow {
public:
	static constexpr int MAX_SAMPLES = 7200;
	// Every listed image makes a material, so a folder full of them is cut off here.
	static constexpr int MAX_MARKERS = 256;
	static constexpr int GRAPH_WIDTH = 512;
	static constexpr int GRAPH_HEIGHT = 64;

	kaMarkerWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaMarkerWindow(kaUserInterfaceLocal *gui);
	~kaMarkerWindow() override;

	int Allocated() override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void Draw(int time, float x, float y) override;
	void MouseExit() override;
	void MouseEnter() override;
	const char *RouteMouseCoords(float xd, float yd) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;
	virtual kaWinVar *GetWinVarByName(const char *varName, drawWin_t **owner);
	using kaWindow::GetWinVarByName;

	// A file of values far above full scale would print a line per point outside the graph.
	static constexpr int MAX_POINT_WARNINGS = 16;

	// Plots one line of the graph into a 512 x 64 image; points outside it are skipped and counted,
	// the first few with a warning.
	static void Line(uint32_t *image, int x1, int y1, int x2, int y2, uint32_t color, int &skipped);
	// Draws the whole graph of count samples (four values each) into a cleared 512 x 64 image and
	// returns the number of points skipped.
	static int DrawGraph(uint32_t *image, const int16_t (*samples)[4], int count);
	static int StepsAt(int dx, int dy, int k);

	int16_t loggedStats[MAX_SAMPLES][4];
	kaList<markerData_t> markerTimes;
	kaStr statData;
	int numStats = 0;
	uint32_t *imageBuff = nullptr;
	const kaMaterial *markerMat = nullptr;
	const kaMaterial *markerStop = nullptr;
	kaVec4 markerColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	int currentMarker = -1;
	int currentTime = -1;
	int stopTime = -1;

private:
	void CommonMarkerInit();
	void LoadStatistics();
	void ListMarkers();
	// The first placed marker whose rectangle holds the point, or -1.
	int MarkerAt(float px, float py) const;
	void ShowMarker(int index);
};
