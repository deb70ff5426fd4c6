// The translation unit that carries the tests' precompiled Qt headers; it holds nothing itself.
