#pragma once

// FFmpeg's libraries are loaded when a probe, digest or decode first needs
// them, not at start: linked, they and their codec libraries (about a hundred
// shared libraries) are mapped before the window can show. Engine sources
// include this header instead of FFmpeg's own; each FFmpeg function they call
// goes through a pointer resolved at first use.

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the engine calls; a call of one not listed here
// fails to link, since the engine does not link FFmpeg.
#define VELKARO_FFMPEG_FUNCTIONS(F) \
    F(av_d2q) F(av_dict_free) F(av_dict_set) F(av_display_rotation_get) F(av_display_rotation_set) \
    F(av_find_best_stream) F(av_frame_alloc) F(av_frame_free) F(av_frame_move_ref) F(av_frame_unref) \
    F(av_freep) F(av_get_pix_fmt_name) F(av_guess_format) F(av_guess_sample_aspect_ratio) \
    F(av_image_get_linesize) F(av_log_set_level) F(av_malloc) F(av_mallocz) F(av_packet_alloc) \
    F(av_packet_free) F(av_packet_ref) F(av_packet_unref) F(av_pix_fmt_count_planes) F(av_pix_fmt_desc_get) \
    F(av_read_frame) F(av_reduce) F(av_rescale_q) F(av_rescale_q_rnd) F(av_seek_frame) \
    F(av_stream_get_side_data) F(av_write_frame) F(av_write_trailer) F(avcodec_alloc_context3) \
    F(avcodec_find_decoder) F(avcodec_find_encoder) F(avcodec_free_context) F(avcodec_get_name) \
    F(avcodec_open2) F(avcodec_parameters_alloc) F(avcodec_parameters_copy) F(avcodec_parameters_free) \
    F(avcodec_parameters_to_context) F(avcodec_receive_frame) F(avcodec_send_packet) \
    F(avformat_alloc_context) F(avformat_alloc_output_context2) F(avformat_close_input) F(avformat_find_stream_info) \
    F(avformat_free_context) F(avformat_index_get_entries_count) F(avformat_index_get_entry) \
    F(avformat_new_stream) F(avformat_open_input) F(avformat_query_codec) F(avformat_write_header) \
    F(avio_alloc_context) F(avio_context_free) F(avio_flush) F(avio_read) F(avio_seek) F(avio_size) \
    F(sws_freeContext) F(sws_getContext) F(sws_scale)

struct FfmpegFunctions {
#define VELKARO_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    VELKARO_FFMPEG_FUNCTIONS(VELKARO_FFMPEG_POINTER)
#undef VELKARO_FFMPEG_POINTER
};

// Loads the libraries on the first call, from any thread. A run, a preview
// and the census ask `ffmpeg_libraries_problem()` first and say what is
// missing; a call past a failed load ends the program with that message.
const FfmpegFunctions &ffmpeg_functions();

// Loads the libraries if not yet tried: empty when they serve, else which
// library or function is missing and why, as the system says it.
QString ffmpeg_libraries_problem();

// Loads the libraries from `folder` instead of the system's search; before
// the first load only (tests use a folder without them).
void load_ffmpeg_libraries_from(const QString &folder);

// Whether the libraries have been loaded in this process (for the check
// that the window shows without them).
bool ffmpeg_functions_loaded();

#ifndef VELKARO_FFMPEG_LOADER
#define av_d2q (::ffmpeg_functions().av_d2q)
#define av_dict_free (::ffmpeg_functions().av_dict_free)
#define av_dict_set (::ffmpeg_functions().av_dict_set)
#define av_display_rotation_get (::ffmpeg_functions().av_display_rotation_get)
#define av_display_rotation_set (::ffmpeg_functions().av_display_rotation_set)
#define av_find_best_stream (::ffmpeg_functions().av_find_best_stream)
#define av_frame_alloc (::ffmpeg_functions().av_frame_alloc)
#define av_frame_free (::ffmpeg_functions().av_frame_free)
#define av_frame_move_ref (::ffmpeg_functions().av_frame_move_ref)
#define av_frame_unref (::ffmpeg_functions().av_frame_unref)
#define av_freep (::ffmpeg_functions().av_freep)
#define av_get_pix_fmt_name (::ffmpeg_functions().av_get_pix_fmt_name)
#define av_guess_format (::ffmpeg_functions().av_guess_format)
#define av_guess_sample_aspect_ratio (::ffmpeg_functions().av_guess_sample_aspect_ratio)
#define av_image_get_linesize (::ffmpeg_functions().av_image_get_linesize)
#define av_log_set_level (::ffmpeg_functions().av_log_set_level)
#define av_malloc (::ffmpeg_functions().av_malloc)
#define av_mallocz (::ffmpeg_functions().av_mallocz)
#define av_packet_alloc (::ffmpeg_functions().av_packet_alloc)
#define av_packet_free (::ffmpeg_functions().av_packet_free)
#define av_packet_ref (::ffmpeg_functions().av_packet_ref)
#define av_packet_unref (::ffmpeg_functions().av_packet_unref)
#define av_pix_fmt_count_planes (::ffmpeg_functions().av_pix_fmt_count_planes)
#define av_pix_fmt_desc_get (::ffmpeg_functions().av_pix_fmt_desc_get)
#define av_read_frame (::ffmpeg_functions().av_read_frame)
#define av_reduce (::ffmpeg_functions().av_reduce)
#define av_rescale_q (::ffmpeg_functions().av_rescale_q)
#define av_rescale_q_rnd (::ffmpeg_functions().av_rescale_q_rnd)
#define av_seek_frame (::ffmpeg_functions().av_seek_frame)
#define av_stream_get_side_data (::ffmpeg_functions().av_stream_get_side_data)
#define av_write_frame (::ffmpeg_functions().av_write_frame)
#define av_write_trailer (::ffmpeg_functions().av_write_trailer)
#define avcodec_alloc_context3 (::ffmpeg_functions().avcodec_alloc_context3)
#define avcodec_find_decoder (::ffmpeg_functions().avcodec_find_decoder)
#define avcodec_find_encoder (::ffmpeg_functions().avcodec_find_encoder)
#define avcodec_free_context (::ffmpeg_functions().avcodec_free_context)
#define avcodec_get_name (::ffmpeg_functions().avcodec_get_name)
#define avcodec_open2 (::ffmpeg_functions().avcodec_open2)
#define avcodec_parameters_alloc (::ffmpeg_functions().avcodec_parameters_alloc)
#define avcodec_parameters_copy (::ffmpeg_functions().avcodec_parameters_copy)
#define avcodec_parameters_free (::ffmpeg_functions().avcodec_parameters_free)
#define avcodec_parameters_to_context (::ffmpeg_functions().avcodec_parameters_to_context)
#define avcodec_receive_frame (::ffmpeg_functions().avcodec_receive_frame)
#define avcodec_send_packet (::ffmpeg_functions().avcodec_send_packet)
#define avformat_alloc_context (::ffmpeg_functions().avformat_alloc_context)
#define avformat_alloc_output_context2 (::ffmpeg_functions().avformat_alloc_output_context2)
#define avformat_close_input (::ffmpeg_functions().avformat_close_input)
#define avformat_find_stream_info (::ffmpeg_functions().avformat_find_stream_info)
#define avformat_free_context (::ffmpeg_functions().avformat_free_context)
#define avformat_index_get_entries_count (::ffmpeg_functions().avformat_index_get_entries_count)
#define avformat_index_get_entry (::ffmpeg_functions().avformat_index_get_entry)
#define avformat_new_stream (::ffmpeg_functions().avformat_new_stream)
#define avformat_open_input (::ffmpeg_functions().avformat_open_input)
#define avformat_query_codec (::ffmpeg_functions().avformat_query_codec)
#define avformat_write_header (::ffmpeg_functions().avformat_write_header)
#define avio_alloc_context (::ffmpeg_functions().avio_alloc_context)
#define avio_context_free (::ffmpeg_functions().avio_context_free)
#define avio_flush (::ffmpeg_functions().avio_flush)
#define avio_read (::ffmpeg_functions().avio_read)
#define avio_seek (::ffmpeg_functions().avio_seek)
#define avio_size (::ffmpeg_functions().avio_size)
#define sws_freeContext (::ffmpeg_functions().sws_freeContext)
#define sws_getContext (::ffmpeg_functions().sws_getContext)
#define sws_scale (::ffmpeg_functions().sws_scale)
#endif
