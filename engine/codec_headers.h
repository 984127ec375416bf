#pragma once

// What a clip's codec headers tell without a decoder: the facts the
// decoders would take from H.264 and HEVC sequence parameter sets and from
// an AAC configuration.

struct AVCodecParameters;
struct AVStream;

// Fills in the picture stream's pixel format (and pixel shape, where the
// container does not say) from the sequence parameter set its MP4 header
// keeps, as the decoders would pick them. False when it cannot tell, or when
// the decoders could settle it otherwise: they must then be asked.
bool read_picture_header(AVStream *stream);

// AAC whose configuration gives the rate and channels that decoding gives.
bool aac_told_by_container(const AVCodecParameters *par);
