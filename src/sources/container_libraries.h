// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The container and shadow-copy libraries are loaded when a source first
// needs one, not when the program starts: most sources are raw images or
// devices, and loading six libraries costs every start a few milliseconds.
// A missing library then fails only the sources that need it, by name.
//
// Each library's calls are reached through a table: `ewf().libewf_glob(...)`
// after `loadEwf(error)` has succeeded once in this process.

#include <string>

#include <libbfio.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <libvshadow.h>

namespace tarnwick::sources {

// Each list is expanded twice: here into members by TARNWICK_LIBRARY_CALL, and in the loader into
// dlsym lookups. Adding a call is one line, but the name must be declared by the included header,
// since decltype(&::name) needs it, and exported by the loaded library, or the whole library fails
// to load.
#define TARNWICK_EWF_CALLS(X)                                                                      \
    X(libewf_check_file_signature)                                                                 \
    X(libewf_error_free)                                                                           \
    X(libewf_error_backtrace_sprint)                                                               \
    X(libewf_glob)                                                                                 \
    X(libewf_glob_free)                                                                            \
    X(libewf_handle_close)                                                                         \
    X(libewf_handle_free)                                                                          \
    X(libewf_handle_get_media_size)                                                                \
    X(libewf_handle_initialize)                                                                    \
    X(libewf_handle_open)                                                                          \
    X(libewf_handle_read_random)                                                                   \
    X(libewf_handle_segment_files_corrupted)

// Any one of these symbols missing from the installed library makes loadVhdi fail for every VHD
// and VHDX source, not just those that would use that call.
#define TARNWICK_VHDI_CALLS(X)                                                                     \
    X(libvhdi_check_file_signature)                                                                \
    X(libvhdi_error_free)                                                                          \
    X(libvhdi_error_backtrace_sprint)                                                              \
    X(libvhdi_file_close)                                                                          \
    X(libvhdi_file_free)                                                                           \
    X(libvhdi_file_get_disk_type)                                                                  \
    X(libvhdi_file_get_file_type)                                                                  \
    X(libvhdi_file_get_identifier)                                                                 \
    X(libvhdi_file_get_media_size)                                                                 \
    X(libvhdi_file_get_parent_identifier)                                                          \
    X(libvhdi_file_get_utf8_parent_filename)                                                       \
    X(libvhdi_file_get_utf8_parent_filename_size)                                                  \
    X(libvhdi_file_initialize)                                                                     \
    X(libvhdi_file_open)                                                                           \
    X(libvhdi_file_read_buffer_at_offset)                                                          \
    X(libvhdi_file_set_parent_file)

// Both lists for VMDK go into one table; the libbfio ones are looked up in libbfio, after all of
// these were found in libvmdk.
#define TARNWICK_VMDK_CALLS(X)                                                                     \
    X(libvmdk_check_file_signature)                                                                \
    X(libvmdk_error_free)                                                                          \
    X(libvmdk_error_backtrace_sprint)                                                              \
    X(libvmdk_extent_descriptor_free)                                                              \
    X(libvmdk_extent_descriptor_get_type)                                                          \
    X(libvmdk_extent_descriptor_get_utf8_filename)                                                 \
    X(libvmdk_extent_descriptor_get_utf8_filename_size)                                            \
    X(libvmdk_handle_get_extent_descriptor)                                                        \
    X(libvmdk_handle_get_number_of_extents)                                                        \
    X(libvmdk_handle_close)                                                                        \
    X(libvmdk_handle_free)                                                                         \
    X(libvmdk_handle_get_content_identifier)                                                       \
    X(libvmdk_handle_get_parent_content_identifier)                                                \
    X(libvmdk_handle_get_utf8_parent_filename)                                                     \
    X(libvmdk_handle_get_utf8_parent_filename_size)                                                \
    X(libvmdk_handle_set_parent_handle)                                                            \
    X(libvmdk_handle_get_media_size)                                                               \
    X(libvmdk_handle_initialize)                                                                   \
    X(libvmdk_handle_open)                                                                         \
    X(libvmdk_handle_open_extent_data_files)                                                       \
    X(libvmdk_handle_open_extent_data_files_file_io_pool)                                          \
    X(libvmdk_handle_read_buffer_at_offset)                                                        \
    X(libvmdk_handle_set_extent_data_files_path)

// As with the others, the order here is only the lookup order; the first name not found is the one
// the error reports.
#define TARNWICK_QCOW_CALLS(X)                                                                     \
    X(libqcow_check_file_signature)                                                                \
    X(libqcow_error_free)                                                                          \
    X(libqcow_error_backtrace_sprint)                                                              \
    X(libqcow_file_close)                                                                          \
    X(libqcow_file_free)                                                                           \
    X(libqcow_file_get_media_size)                                                                 \
    X(libqcow_file_get_utf8_backing_filename)                                                      \
    X(libqcow_file_get_utf8_backing_filename_size)                                                 \
    X(libqcow_file_initialize)                                                                     \
    X(libqcow_file_open)                                                                           \
    X(libqcow_file_read_buffer_at_offset)                                                          \
    X(libqcow_file_set_parent_file)

// The volume is opened through a file IO handle, which is why the libbfio calls below share this
// table.
#define TARNWICK_VSHADOW_CALLS(X)                                                                  \
    X(libvshadow_check_volume_signature_file_io_handle)                                            \
    X(libvshadow_error_free)                                                                       \
    X(libvshadow_error_backtrace_sprint)                                                           \
    X(libvshadow_store_free)                                                                       \
    X(libvshadow_store_get_creation_time)                                                          \
    X(libvshadow_store_get_volume_size)                                                            \
    X(libvshadow_store_has_in_volume_data)                                                         \
    X(libvshadow_store_read_buffer_at_offset)                                                      \
    X(libvshadow_volume_close)                                                                     \
    X(libvshadow_volume_free)                                                                      \
    X(libvshadow_volume_get_number_of_stores)                                                      \
    X(libvshadow_volume_get_store)                                                                 \
    X(libvshadow_volume_initialize)                                                                \
    X(libvshadow_volume_open_file_io_handle)

// Looked up in libbfio, not libvshadow, and only after every libvshadow call was found.
#define TARNWICK_BFIO_CALLS(X)                                                                     \
    X(libbfio_handle_free)                                                                         \
    X(libbfio_handle_initialize)

// A renamed monolithic VMDK is given to libvmdk as a pool of one file.
#define TARNWICK_VMDK_BFIO_CALLS(X)                                                                \
    X(libbfio_file_initialize)                                                                     \
    X(libbfio_file_set_name)                                                                       \
    X(libbfio_handle_free)                                                                         \
    X(libbfio_pool_append_handle)                                                                  \
    X(libbfio_pool_free)                                                                           \
    X(libbfio_pool_initialize)

// For X(libewf_glob) this expands to `decltype(&::libewf_glob) libewf_glob = nullptr;`: a pointer
// with the header's exact prototype and the function's own name, so `ewf().libewf_glob(...)` reads
// as a direct call. This works only for names with one declaration, as C functions have.
#define TARNWICK_LIBRARY_CALL(name) decltype(&::name) name = nullptr;

// One member per entry of the EWF list; nothing else is stored.
struct EwfCalls {
    TARNWICK_EWF_CALLS(TARNWICK_LIBRARY_CALL)
};
// One member per entry of the VHDI list.
struct VhdiCalls {
    TARNWICK_VHDI_CALLS(TARNWICK_LIBRARY_CALL)
};
// TARNWICK_BFIO_CALLS is left out here, and a name in both expanded lists would declare the same
// member twice and not compile; libbfio_handle_free therefore appears in only one of the lists
// this struct uses.
struct VmdkCalls {
    TARNWICK_VMDK_CALLS(TARNWICK_LIBRARY_CALL)
    TARNWICK_VMDK_BFIO_CALLS(TARNWICK_LIBRARY_CALL)
};
// One member per entry of the QCOW list.
struct QcowCalls {
    TARNWICK_QCOW_CALLS(TARNWICK_LIBRARY_CALL)
};
// Shadow copies are read through a libbfio handle, so both load together.
struct VshadowCalls {
    // Its own copy of the libbfio calls, separate from the VMDK table, so each table is filled by
    // its own load.
    TARNWICK_VSHADOW_CALLS(TARNWICK_LIBRARY_CALL)
    TARNWICK_BFIO_CALLS(TARNWICK_LIBRARY_CALL)
};

#undef TARNWICK_LIBRARY_CALL

// Load the library once per process; false with the reason in `error`
// ("libewf.so.2 cannot be loaded: ...") when it is missing or lacks a call.
bool loadEwf(std::string& error);
// Each load is independent of the others, except that VMDK and shadow-copy sources both need
// libbfio as well.
bool loadVhdi(std::string& error);
// Fails when either libvmdk or libbfio is missing a call.
bool loadVmdk(std::string& error);
// Only the libqcow library itself is needed.
bool loadQcow(std::string& error);
// Fails when either libvshadow or libbfio is missing a call.
bool loadVshadow(std::string& error);

// The calls of a library loaded above.
const EwfCalls& ewf();
// The same table whether or not loading worked, so the load result is checked first.
const VhdiCalls& vhdi();
// Holds the libbfio pool calls as well as libvmdk's own.
const VmdkCalls& vmdk();
// Holds only libqcow's calls.
const QcowCalls& qcow();
// Holds the libbfio handle calls as well as libvshadow's own.
const VshadowCalls& vshadow();

} // namespace tarnwick::sources
