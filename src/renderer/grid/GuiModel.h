#pragma once

class kaDemoFile;

// The 2-D model all 2-D drawing goes into. Until the GUI model lands it collects nothing, so there
// is nothing to emit, append or swap, and its demo record is an empty draw list.
class kaGuiModel {
public:
	kaGuiModel();
	void Clear();
	void Swap(kaGuiModel &other);
	void AppendForDemo(const kaGuiModel &other);
	// The model as a render-demo record (count 0), relative to base when given.
	void WriteToDemo(kaDemoFile *demo, const kaGuiModel *base) const;
	void EmitFullScreen();
};

// The GUI model that collects 2-D content for the render demo; none until the GUI model lands.
kaGuiModel *R_DemoGuiTarget();
