// JPEG through libjpeg: grey images into L8, colour (YCbCr or RGB) into
// X8R8G8B8. CMYK and YCCK images are refused. The frame's size is checked
// against the pixel limit before the decompressor is started, and a file
// whose data runs out inside the image is refused rather than completed
// with invented rows.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "formats/readers.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

// libjpeg's message codes; only out-of-memory is told apart.
#include <jerror.h>

namespace z3az {
namespace {

struct JpegFailure {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct JpegInput {
    jpeg_source_mgr manager;
    bool endReached;  // the data ran out before the image did
};

const JOCTET FakeEndOfImage[2] = {0xFF, JPEG_EOI};

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr decompress) {
    auto* input = reinterpret_cast<JpegInput*>(decompress->src);
    input->endReached = true;
    input->manager.next_input_byte = FakeEndOfImage;
    input->manager.bytes_in_buffer = sizeof FakeEndOfImage;
    return TRUE;
}

void JpegSkip(j_decompress_ptr decompress, long count) {
    jpeg_source_mgr& manager = *decompress->src;
    if (count <= 0) return;
    while (size_t(count) > manager.bytes_in_buffer) {
        count -= long(manager.bytes_in_buffer);
        JpegFillInput(decompress);
    }
    manager.next_input_byte += count;
    manager.bytes_in_buffer -= size_t(count);
}

void JpegTermSource(j_decompress_ptr) {}

void JpegErrorExit(j_common_ptr common) {
    auto* failure = reinterpret_cast<JpegFailure*>(common->err);
    (*common->err->format_message)(common, failure->message);
    longjmp(failure->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Shared between ReadJpegRows and its caller; plain data only.
struct JpegReadState {
    jpeg_decompress_struct decompress;
    JpegFailure failure;
    JpegInput input;
    ImageLayer* layer;
    ReadContext* context;
    HRESULT result;  // set when the reader refuses without a libjpeg error
    bool created;
    bool outOfMemory;
};

// The only function with a jump point: no object with a destructor lives in
// its frame, and what it changes after setjmp is reached through state.
bool ReadJpegRows(JpegReadState* state, const uint8_t* data, size_t size) {
    jpeg_decompress_struct* decompress = &state->decompress;
    decompress->err = jpeg_std_error(&state->failure.manager);
    state->failure.manager.error_exit = JpegErrorExit;
    state->failure.manager.output_message = JpegOutputMessage;
    if (setjmp(state->failure.jump)) return false;

    jpeg_create_decompress(decompress);
    state->created = true;
    state->input.manager.init_source = JpegInitSource;
    state->input.manager.fill_input_buffer = JpegFillInput;
    state->input.manager.skip_input_data = JpegSkip;
    state->input.manager.resync_to_restart = jpeg_resync_to_restart;
    state->input.manager.term_source = JpegTermSource;
    state->input.manager.next_input_byte = data;
    state->input.manager.bytes_in_buffer = size;
    state->input.endReached = false;
    decompress->src = &state->input.manager;

    jpeg_read_header(decompress, TRUE);
    ReadContext& context = *state->context;
    const uint32_t width = decompress->image_width;
    const uint32_t height = decompress->image_height;
    if (width == 0 || height == 0) {
        state->result = context.Fail(IMAGEERR_INVALIDDATA, "JPEG: the image is %ux%u pixels", width, height);
        return false;
    }
    if (uint64_t(width) * height > context.maxPixels) {
        state->result = context.Fail(IMAGEERR_TOOLARGE, "JPEG: %ux%u pixels are more than the limit of %llu",
                                     width, height, (unsigned long long)context.maxPixels);
        return false;
    }
    uint32_t format;
    if (decompress->jpeg_color_space == JCS_CMYK || decompress->jpeg_color_space == JCS_YCCK) {
        state->result = context.Fail(IMAGEERR_UNSUPPORTED,
                                     "JPEG: CMYK images are not read (convert the file to RGB first)");
        return false;
    } else if (decompress->jpeg_color_space == JCS_GRAYSCALE) {
        decompress->out_color_space = JCS_GRAYSCALE;
        format = D3DFMT_L8;
    } else {
        decompress->out_color_space = JCS_EXT_BGRX;  // the X8R8G8B8 bytes, filler 0xFF
        format = D3DFMT_X8R8G8B8;
    }
    jpeg_start_decompress(decompress);
    if (decompress->output_width != width || decompress->output_height != height ||
        decompress->output_components != (format == D3DFMT_L8 ? 1 : 4)) {
        state->result = context.Fail(IMAGEERR_UNSUPPORTED, "JPEG: %d colour components", decompress->output_components);
        return false;
    }
    state->layer = NewReadLayer(format, width, height, 1, false);
    if (!state->layer) {
        state->outOfMemory = true;
        return false;
    }
    auto* bits = static_cast<uint8_t*>(state->layer->bits);
    while (decompress->output_scanline < height) {
        // Once the data has run out, libjpeg only invents rows: stop rather
        // than invent the rest of a picture whose header may claim millions.
        if (state->input.endReached && state->failure.manager.num_warnings > 0) break;
        JSAMPROW rows[1] = {bits + size_t(decompress->output_scanline) * state->layer->rowPitch};
        if (jpeg_read_scanlines(decompress, rows, 1) != 1) break;
    }
    // Data that runs out inside the image makes libjpeg warn and invent the
    // missing rows; a file that only lacks its end marker is whole.
    if (decompress->output_scanline < height || (state->input.endReached && state->failure.manager.num_warnings > 0)) {
        state->result = context.Fail(IMAGEERR_INVALIDDATA, "JPEG: truncated: the data ends at row %u of %u",
                                     decompress->output_scanline, height);
        return false;
    }
    jpeg_finish_decompress(decompress);
    return true;
}

}  // namespace

HRESULT ReadJpeg(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return D3DERR_INVALIDCALL;
    *image = nullptr;
    if (!data || size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return context.Fail(IMAGEERR_INVALIDDATA, "JPEG: no start-of-image marker");

    auto* state = static_cast<JpegReadState*>(Allocate(sizeof(JpegReadState)));
    if (!state) return context.Fail(E_OUTOFMEMORY, "JPEG: out of memory");
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    state->context = &context;
    state->result = IMAGEERR_INVALIDDATA;
    HRESULT hr = S_OK;
    if (!ReadJpegRows(state, data, size)) {
        if (state->outOfMemory || state->failure.manager.msg_code == JERR_OUT_OF_MEMORY) {
            hr = context.Fail(E_OUTOFMEMORY, "JPEG: out of memory");
        } else if (state->failure.message[0]) {
            hr = context.Fail(IMAGEERR_INVALIDDATA, "JPEG: %s", state->failure.message);
        } else {
            hr = state->result;
        }
    }
    if (state->created) jpeg_destroy_decompress(&state->decompress);
    if (SUCCEEDED(hr)) *image = state->layer;
    else Delete(state->layer);
    Free(state);
    return hr;
}

}  // namespace z3az
