// The translation unit that carries the libraries' precompiled Qt Core headers; it holds nothing
// itself.
