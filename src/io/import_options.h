#pragma once

namespace slv {

// Choices of the caller of an import.
struct ImportOptions {
    // Width over height of the image the scene will be rendered into: the
    // aspect of a camera the file leaves open, and of the camera that frames
    // a scene without one.
    float aspect = 1.0f;
    // Uploads every mesh for the raster pass (needs a current GL context, as
    // textures always do); false leaves that to the caller.
    bool upload_meshes = true;
};

}  // namespace slv
