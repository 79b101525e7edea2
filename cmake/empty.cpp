// Keeps a package library without sources of its own linkable.
