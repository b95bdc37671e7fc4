// Asio, its SSL layer and Beast are compiled here once; every other file sees only their headers.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
