// Saves a 4 x 2 surface to the file named on the command line and into
// memory, and the same pixels described in plain memory; exits 0 when all
// three give the same bytes of a BMP file, and when the pixels saved as PNG
// load back unchanged.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "z3az/image.h"
#include "z3az/z3az.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(Z3azCreateDevice(&device))) return 3;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(4, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface,
                                                   nullptr))) {
        return 4;
    }
    device->ColorFill(surface, nullptr, 0x00336699);
    int status = 0;
    if (FAILED(z3az::SaveSurfaceToFile(argv[1], z3az::ImageFileBmp, surface, nullptr, nullptr))) status = 5;
    z3az::IDataBuffer* buffer = nullptr;
    if (status == 0 &&
        FAILED(z3az::SaveSurface(&buffer, z3az::ImageFileBmp, nullptr, nullptr, z3az::Memory, surface))) {
        status = 6;
    }
    if (status == 0) {
        std::ifstream in(argv[1], std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file.size() != buffer->GetSize() || std::memcmp(file.data(), buffer->GetPointer(), file.size()) != 0 ||
            file.compare(0, 2, "BM") != 0) {
            status = 7;
        }
    }
    // The same picture from ordinary memory, and loaded back.
    uint32_t pixels[4 * 2];
    for (uint32_t& p : pixels) p = 0x00336699u;  // what ColorFill stored
    z3az::ImageDesc image;
    image.format = D3DFMT_X8R8G8B8;
    image.width = 4;
    image.height = 2;
    image.bits = pixels;
    z3az::IDataBuffer* described = nullptr;
    if (status == 0 && FAILED(z3az::SaveImage(&described, z3az::ImageFileBmp, z3az::Memory, image))) status = 8;
    if (status == 0 && (described->GetSize() != buffer->GetSize() ||
                        std::memcmp(described->GetPointer(), buffer->GetPointer(), buffer->GetSize()) != 0)) {
        status = 9;
    }
    z3az::IDataBuffer* png = nullptr;
    z3az::Image* loaded = nullptr;
    if (status == 0 && (FAILED(z3az::SaveImage(&png, z3az::ImageFilePng, z3az::Memory, image)) ||
                        FAILED(z3az::LoadImageFromMemory(png->GetPointer(), png->GetSize(), nullptr, &loaded)))) {
        status = 10;
    }
    if (png) png->Release();
    if (status == 0) {
        const z3az::ImageDesc& top = loaded->chain.images[0];
        const auto* row = static_cast<const uint8_t*>(top.bits);
        if (top.width != 4 || top.height != 2 || row[0] != 0x99 || row[1] != 0x66 || row[2] != 0x33) status = 11;
    }
    z3az::FreeImage(loaded);
    if (described) described->Release();
    if (buffer) buffer->Release();
    surface->Release();
    device->Release();
    std::printf("status %d\n", status);
    return status;
}
