// The X11 host: surface windows over Emacs frames and their render threads.
