// The exports the kit binds, per library: X(name) is required, O(name) optional.
// This header includes nothing, so that test libraries can be built from the lists.
#pragma once

// The lists are laid out by hand.
// clang-format off
#define CORVANE_AVCODEC_ENTRIES(X, O)                                                                         \
    X(av_bsf_alloc) X(av_bsf_flush) X(av_bsf_free) X(av_bsf_get_by_name) X(av_bsf_get_class) X(av_bsf_init)     \
    X(av_bsf_iterate) X(av_bsf_list_parse_str) X(av_bsf_receive_packet) X(av_bsf_send_packet)                   \
    X(av_codec_is_decoder) X(av_codec_is_encoder) X(av_codec_iterate)                                           \
    X(av_get_audio_frame_duration) X(av_get_audio_frame_duration2) X(av_get_bits_per_sample)                    \
    X(av_get_exact_bits_per_sample) X(av_get_pcm_codec) X(av_get_profile_name)                                  \
    X(av_grow_packet) X(av_new_packet) X(av_shrink_packet)                                                      \
    X(av_packet_add_side_data) X(av_packet_alloc) X(av_packet_clone) X(av_packet_copy_props) X(av_packet_free)  \
    X(av_packet_get_side_data) X(av_packet_make_refcounted) X(av_packet_make_writable) X(av_packet_move_ref)    \
    X(av_packet_new_side_data) X(av_packet_ref) X(av_packet_rescale_ts) X(av_packet_unref)                      \
    X(av_parser_close) X(av_parser_init) X(av_parser_parse2)                                                    \
    X(av_rdft_init) X(av_rdft_calc) X(av_rdft_end)                                                              \
    X(avcodec_align_dimensions) X(avcodec_align_dimensions2) X(avcodec_alloc_context3) X(avcodec_close)         \
    X(avcodec_decode_subtitle2) X(avcodec_default_get_buffer2) X(avcodec_descriptor_get)                        \
    X(avcodec_descriptor_get_by_name) X(avcodec_descriptor_next) X(avcodec_encode_subtitle)                     \
    X(avcodec_find_best_pix_fmt_of_list) X(avcodec_find_decoder) X(avcodec_find_decoder_by_name)                \
    X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_flush_buffers) X(avcodec_free_context)    \
    X(avcodec_get_class) X(avcodec_get_name) X(avcodec_get_subtitle_rect_class) X(avcodec_get_type)             \
    X(avcodec_is_open) X(avcodec_open2) X(avcodec_parameters_alloc) X(avcodec_parameters_copy)                  \
    X(avcodec_parameters_free) X(avcodec_parameters_from_context) X(avcodec_parameters_to_context)              \
    X(avcodec_profile_name) X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame)            \
    X(avcodec_send_packet) X(avcodec_string) X(avcodec_version) X(avsubtitle_free)

// Both exports are required, since the list uses X alone; O has to stay in the parameter list
// because the binding macros pass two arguments to the list they get. BindAVDeviceAndRegister
// calls av::avdevice_register_all right after the binder returns and does not test it for null,
// which works because a missing required export stops the binder before that call. If the entry
// became O(avdevice_register_all), the pointer could still be null there. For the declarations X
// becomes CORVANE_DECLARE_ENTRY, so the first entry turns into extern
// decltype(&::avdevice_register_all) avdevice_register_all; inside namespace av, and the second
// expands the same way.
#define CORVANE_AVDEVICE_ENTRIES(X, O) X(avdevice_register_all) X(avdevice_version)

// The whole list is one logical line: each line but the last ends in a backslash, and an entry
// line added at the end must move it along. A line comment between the entries would swallow the
// entries after it, as the lines are joined before comments are removed, and a line without a
// backslash would cut the list short. Entries stand side by side without commas or semicolons
// because the macros put in for X and O bring their own semicolon. With CORVANE_CLEAR_ENTRY, for
// instance, X(avfilter_free) becomes av::avfilter_free = nullptr; as one statement in the body of
// the unbinder.
#define CORVANE_AVFILTER_ENTRIES(X, O)                                                                         \
    X(av_buffersink_get_ch_layout) X(av_buffersink_get_format) X(av_buffersink_get_frame)                       \
    X(av_buffersink_get_frame_flags) X(av_buffersink_get_frame_rate) X(av_buffersink_get_h)                     \
    X(av_buffersink_get_sample_aspect_ratio) X(av_buffersink_get_sample_rate) X(av_buffersink_get_samples)      \
    X(av_buffersink_get_time_base) X(av_buffersink_get_type) X(av_buffersink_get_w)                             \
    X(av_buffersink_set_frame_size)                                                                             \
    X(av_buffersrc_add_frame) X(av_buffersrc_add_frame_flags) X(av_buffersrc_close)                             \
    X(av_buffersrc_get_nb_failed_requests) X(av_buffersrc_parameters_alloc) X(av_buffersrc_parameters_set)      \
    X(av_buffersrc_write_frame)                                                                                 \
    X(av_filter_iterate) X(avfilter_config_links) X(avfilter_filter_pad_count) X(avfilter_free)                 \
    X(avfilter_get_by_name) X(avfilter_get_class) X(avfilter_graph_alloc) X(avfilter_graph_alloc_filter)        \
    X(avfilter_graph_config) X(avfilter_graph_create_filter) X(avfilter_graph_dump) X(avfilter_graph_free)      \
    X(avfilter_graph_get_filter) X(avfilter_graph_parse2) X(avfilter_graph_parse_ptr)                           \
    X(avfilter_graph_queue_command) X(avfilter_graph_request_oldest) X(avfilter_graph_send_command)             \
    X(avfilter_graph_set_auto_convert) X(avfilter_init_dict) X(avfilter_init_str) X(avfilter_inout_alloc)       \
    X(avfilter_inout_free) X(avfilter_insert_filter) X(avfilter_link) X(avfilter_pad_get_name)                  \
    X(avfilter_pad_get_type) X(avfilter_process_command) X(avfilter_version)

// An entry belongs to the list of the library that exports it, whatever its prefix says:
// av_codec_get_id and av_codec_get_tag are here, while av_codec_is_decoder is in the avcodec list.
// The list decides through which handle the name is looked up and with which library the pointer
// is set back to null. A name may stand in one list only, and once, because each mention defines
// the variable av::name and a second one would clash. avformat_network_init and
// avformat_network_deinit must stay in this list, since FFLoad.cpp calls the first after binding
// and the second before unbinding.
#define CORVANE_AVFORMAT_ENTRIES(X, O)                                                                         \
    X(av_codec_get_id) X(av_codec_get_tag) X(av_codec_get_tag2) X(av_demuxer_iterate)                           \
    X(av_disposition_to_string) X(av_dump_format) X(av_filename_number_test) X(av_find_best_stream)             \
    X(av_find_default_stream_index) X(av_find_input_format) X(av_find_program_from_stream)                      \
    X(av_get_frame_filename2) X(av_get_output_timestamp) X(av_get_packet) X(av_guess_codec) X(av_guess_format) X(av_guess_frame_rate)      \
    X(av_guess_sample_aspect_ratio) X(av_interleaved_write_frame) X(av_match_ext) X(av_muxer_iterate)           \
    X(av_new_program) X(av_pkt_dump_log2) X(av_program_add_stream_index) X(av_read_frame) X(av_read_pause)      \
    X(av_read_play) X(av_sdp_create) X(av_seek_frame) X(av_stream_get_codec_timebase)                           \
    X(av_stream_get_end_pts) X(av_stream_get_side_data) X(av_stream_new_side_data) X(av_url_split)              \
    X(av_write_frame) X(av_write_trailer)                                                                       \
    X(avformat_alloc_context) X(avformat_alloc_output_context2) X(avformat_close_input)                         \
    X(avformat_find_stream_info) X(avformat_flush) X(avformat_free_context) X(avformat_get_class)               \
    X(avformat_init_output) X(avformat_match_stream_specifier) X(avformat_network_deinit)                       \
    X(avformat_network_init) X(avformat_new_stream) X(avformat_open_input) X(avformat_query_codec)              \
    X(avformat_queue_attached_pictures) X(avformat_seek_file) X(avformat_transfer_internal_stream_timing_info)  \
    X(avformat_version) X(avformat_write_header)                                                                \
    X(avio_alloc_context) X(avio_check) X(avio_close) X(avio_close_dyn_buf) X(avio_closep)                      \
    X(avio_context_free) X(avio_enum_protocols) X(avio_feof) X(avio_find_protocol_name) X(avio_flush)           \
    X(avio_open) X(avio_open2) X(avio_open_dyn_buf) X(avio_printf) X(avio_r8) X(avio_read) X(avio_seek)         \
    X(avio_size) X(avio_skip) X(avio_w8) X(avio_wb32) X(avio_write)

// Only functions with a symbol in the shared library can be listed, because the binder looks each
// one up by name at run time. Inline helpers of the headers such as av_make_q or av_q2d, and
// macros such as av_err2str, have no such symbol and need no entry. Variadic functions such as
// av_log and av_asprintf need no special care: decltype keeps the ellipsis in the pointer type, so
// they are called through av:: with the usual arguments. FFLog.cpp depends on av_log_set_callback,
// av_log_default_callback and av_log_set_level, and tests these pointers because they are null
// while the library is not loaded.
#define CORVANE_AVUTIL_ENTRIES(X, O)                                                                           \
    X(av_add_q) X(av_asprintf) X(av_bprint_append_data) X(av_bprint_chars) X(av_bprint_clear)                   \
    X(av_bprint_finalize) X(av_bprint_init) X(av_bprintf)                                                       \
    X(av_buffer_alloc) X(av_buffer_allocz) X(av_buffer_create) X(av_buffer_default_free)                        \
    X(av_buffer_get_opaque) X(av_buffer_get_ref_count) X(av_buffer_is_writable) X(av_buffer_make_writable)      \
    X(av_buffer_pool_get) X(av_buffer_pool_init) X(av_buffer_pool_init2) X(av_buffer_pool_uninit)               \
    X(av_buffer_ref) X(av_buffer_unref) X(av_calloc)                                                            \
    X(av_channel_layout_channel_from_index) X(av_channel_layout_check) X(av_channel_layout_compare)              \
    X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_describe)                        \
    X(av_channel_layout_from_mask) X(av_channel_layout_from_string) X(av_channel_layout_index_from_channel)     \
    X(av_channel_layout_uninit) X(av_channel_name)                                                              \
    X(av_chroma_location_name) X(av_color_primaries_name) X(av_color_range_name) X(av_color_space_name)         \
    X(av_color_transfer_name) X(av_compare_ts) X(av_cpu_count) X(av_d2q) X(av_default_item_name)                \
    X(av_dict_copy) X(av_dict_count) X(av_dict_free) X(av_dict_get) X(av_dict_get_string)                       \
    X(av_dict_parse_string) X(av_dict_set) X(av_dict_set_int) X(av_div_q)                                       \
    X(av_fast_malloc) X(av_fast_mallocz) X(av_fast_realloc)                                                     \
    X(av_fifo_alloc2) X(av_fifo_can_read) X(av_fifo_can_write) X(av_fifo_drain2) X(av_fifo_freep2)              \
    X(av_fifo_grow2) X(av_fifo_peek) X(av_fifo_read) X(av_fifo_reset2) X(av_fifo_write)                         \
    X(av_find_best_pix_fmt_of_2) X(av_find_nearest_q_idx) X(av_force_cpu_flags)                                 \
    X(av_frame_alloc) X(av_frame_clone) X(av_frame_copy) X(av_frame_copy_props) X(av_frame_free)                \
    X(av_frame_get_buffer) X(av_frame_get_side_data) X(av_frame_is_writable) X(av_frame_make_writable)          \
    X(av_frame_move_ref) X(av_frame_new_side_data) X(av_frame_ref) X(av_frame_unref)                            \
    X(av_free) X(av_freep) X(av_gcd) X(av_get_bits_per_pixel) X(av_get_bytes_per_sample) X(av_get_cpu_flags)    \
    X(av_get_media_type_string) X(av_get_packed_sample_fmt) X(av_get_picture_type_char) X(av_get_pix_fmt)       \
    X(av_get_pix_fmt_name) X(av_get_pix_fmt_string) X(av_get_planar_sample_fmt) X(av_get_sample_fmt)            \
    X(av_get_sample_fmt_name) X(av_get_sample_fmt_string) X(av_get_time_base_q) X(av_get_token)                 \
    X(av_gettime) X(av_gettime_relative)                                                                        \
    X(av_image_alloc) X(av_image_check_sar) X(av_image_check_size) X(av_image_copy) X(av_image_copy_plane)      \
    X(av_image_copy_to_buffer) X(av_image_fill_arrays) X(av_image_fill_black) X(av_image_fill_linesizes)        \
    X(av_image_fill_plane_sizes) X(av_image_fill_pointers) X(av_image_get_buffer_size) X(av_image_get_linesize) \
    X(av_log) X(av_log_default_callback) X(av_log_format_line2) X(av_log_get_flags) X(av_log_get_level)         \
    X(av_log_set_callback) X(av_log_set_flags) X(av_log_set_level)                                              \
    X(av_malloc) X(av_malloc_array) X(av_mallocz) X(av_max_alloc) X(av_mul_q) X(av_nearer_q)                    \
    X(av_opt_child_class_iterate) X(av_opt_child_next) X(av_opt_eval_flags) X(av_opt_find) X(av_opt_find2)      \
    X(av_opt_free) X(av_opt_get) X(av_opt_get_double) X(av_opt_get_int) X(av_opt_get_q) X(av_opt_next)         \
    X(av_opt_ptr) X(av_opt_set) X(av_opt_set_bin) X(av_opt_set_chlayout) X(av_opt_set_defaults)                 \
    X(av_opt_set_dict) X(av_opt_set_dict2) X(av_opt_set_double) X(av_opt_set_image_size) X(av_opt_set_int)      \
    X(av_opt_set_pixel_fmt) X(av_opt_set_q) X(av_opt_set_sample_fmt) X(av_opt_set_video_rate) X(av_opt_show2)   \
    X(av_parse_color) X(av_parse_cpu_caps) X(av_parse_ratio) X(av_parse_time) X(av_parse_video_rate)            \
    X(av_parse_video_size)                                                                                      \
    X(av_pix_fmt_count_planes) X(av_pix_fmt_desc_get) X(av_pix_fmt_desc_get_id) X(av_pix_fmt_desc_next)        \
    X(av_pix_fmt_get_chroma_sub_sample)                                                                         \
    X(av_realloc) X(av_realloc_array) X(av_realloc_f) X(av_reallocp) X(av_reduce) X(av_rescale)                 \
    X(av_rescale_delta) X(av_rescale_q) X(av_rescale_q_rnd) X(av_rescale_rnd)                                  \
    X(av_sample_fmt_is_planar) X(av_samples_alloc) X(av_samples_copy) X(av_samples_fill_arrays)                 \
    X(av_samples_get_buffer_size) X(av_samples_set_silence) X(av_set_options_string)                            \
    X(av_strcasecmp) X(av_strdup) X(av_strerror) X(av_stristart) X(av_strlcat) X(av_strlcatf) X(av_strlcpy)     \
    X(av_strncasecmp) X(av_strstart) X(av_sub_q) X(av_usleep) X(av_version_info) X(avutil_version)

// The order of the entries is the order of the lookups, so it decides which missing export stops
// the binder first. Suppose a library lacks swr_close and swr_init: swr_alloc and
// swr_alloc_set_opts2 are already set when swr_close stops the binder, and swr_init is not tried
// at all. TFFLoader::Load then runs UnbindSwResample from its table, which sets every pointer of
// this list to null, so that the two found ones do not point into a library that is about to be
// closed. Moving an entry changes nothing else.
#define CORVANE_SWRESAMPLE_ENTRIES(X, O)                                                                       \
    X(swr_alloc) X(swr_alloc_set_opts2) X(swr_close) X(swr_config_frame) X(swr_convert) X(swr_convert_frame)    \
    X(swr_drop_output) X(swr_free) X(swr_get_class) X(swr_get_delay) X(swr_get_out_samples) X(swr_init)        \
    X(swr_inject_silence) X(swr_is_initialized) X(swr_next_pts) X(swr_set_channel_mapping)                      \
    X(swr_set_compensation) X(swr_set_matrix) X(swresample_version)

// Each name is used twice, as an identifier and as text. decltype(&::Name) takes the type from the
// library's headers, so a misspelled name, or one that newer headers no longer declare, fails to
// compile; #Name gives the binder the string to look up, so the mixed spelling of sws_freeContext
// and sws_alloc_context must stay as it is. The library's headers also supply
// LIBSWSCALE_VERSION_MAJOR, which LibraryFileName puts into the file name, so by default the types
// and the requested file have the same major version. An override of the file name can break that
// pairing.
#define CORVANE_SWSCALE_ENTRIES(X, O)                                                                          \
    X(sws_alloc_context) X(sws_freeContext) X(sws_getCachedContext) X(sws_getCoefficients) X(sws_getContext)    \
    X(sws_get_class) X(sws_getColorspaceDetails) X(sws_init_context) X(sws_isSupportedInput)                    \
    X(sws_isSupportedOutput) X(sws_scale) X(sws_scale_frame) X(sws_setColorspaceDetails) X(swscale_version)
// clang-format on
