#pragma once

// The request methods the HTTP layer tells apart; any other is Unknown.
enum class HttpMethod { Unknown, Get, Post, Put, Delete, Head, Options, Patch, Connect, Trace };
