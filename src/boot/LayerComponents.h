#pragma once
// Registers the layer's component types under their names, so that scene files can create them.

namespace tevo {

void RegisterLayerComponents();

}  // namespace tevo
