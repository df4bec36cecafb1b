#pragma once

#include <cstring>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"

// What the material resource table's self-test needs beside the declarations: an image manager
// whose default, white, black and flat images the device has named, the default material, and a
// live table of one prepared record. Shared by the self-test's tests and its benchmark; the images
// and the default material are put back when the object goes.
class resourceTableSelfTestSetting_t {
public:
	resourceTableSelfTestSetting_t() : savedImages(globalImages), savedDefault(tr.defaultMaterial) {}
	~resourceTableSelfTestSetting_t() {
		globalImages = savedImages;
		tr.defaultMaterial = savedDefault;
	}
	resourceTableSelfTestSetting_t(const resourceTableSelfTestSetting_t &) = delete;
	resourceTableSelfTestSetting_t &operator=(const resourceTableSelfTestSetting_t &) = delete;

	// Once the declaration manager holds the declarations.
	void InstallImagesAndDefaultMaterial() {
		globalImages = &images;
		images.defaultImage = images.AllocImage("_default");
		images.whiteImage = images.AllocImage("_white");
		images.blackImage = images.AllocImage("_black");
		images.flatNormalMap = images.AllocImage("_flat");
		int texture = 1;
		for (kaImage *image : {images.defaultImage, images.whiteImage, images.blackImage, images.flatNormalMap}) {
			image->texnum = texture++; // as the device would name them
		}
		tr.defaultMaterial = declManagerLocal.FindMaterial("_default");
	}

	// A prepared frame of one record, as the device's table holds between frames.
	void PrepareLiveFrame() {
		renderBackendCaps_s caps{};
		caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
		caps.textureArray = true;
		renderFeatureSet_s features{};
		features.scenePackets = features.modern = true;
		R_MaterialResourceTable_Init(caps, features);
		std::memset(&live, 0, sizeof(live));
		live.material = tr.defaultMaterial;
		live.materialClass = RMC_OPAQUE;
		materialResourceFrameSource_s source{&live, 1, nullptr, 0};
		R_MaterialResourceTable_PrepareFrameFromSource(source);
	}

	kaImageManager images;

private:
	kaImageManager *savedImages;
	const kaMaterial *savedDefault;
	scenePacketMaterialRecord_s live;
};
