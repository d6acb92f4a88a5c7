// The translation unit that builds the modules' shared precompiled header.
