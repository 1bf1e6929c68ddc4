/*
 * Each deleter hands its handle to libcurl's matching cleanup call, and std::unique_ptr calls it
 * only for a non-null pointer, so a handle whose creation failed needs no special case.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

// Owning wrappers for libcurl's C handles, so that every early return cleans up.
struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct CurlHeaderListDeleter {
    // Frees the whole chain, so owning the first node is enough.
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlShareHandle = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;
