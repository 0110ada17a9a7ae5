# Installing qln and building its Debian package; included by the Makefile.
#   make install [PREFIX=/usr/local] [DESTDIR=]   the binary, qln(1) and the bash completion
#   make uninstall [PREFIX=...] [DESTDIR=]        removes those three files again
#   make deb                                      $(BUILD)/qln_<version>-<revision>_<arch>.deb
# install copies $(BUILD)/qln as it is and never builds, so that `sudo make install`
# leaves no root-owned files in the build directory.

PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
MANDIR ?= $(PREFIX)/share/man
BASHCOMPDIR ?= $(PREFIX)/share/bash-completion/completions
INSTALL ?= install

.PHONY: install uninstall deb

install:
	@[ -x "$(BUILD)/qln" ] || { echo "$(BUILD)/qln is not built: run make first" >&2; exit 1; }
	$(INSTALL) -d "$(DESTDIR)$(BINDIR)" "$(DESTDIR)$(MANDIR)/man1" "$(DESTDIR)$(BASHCOMPDIR)"
	$(INSTALL) -m 755 "$(BUILD)/qln" "$(DESTDIR)$(BINDIR)/qln"
	$(INSTALL) -m 644 man/qln.1 "$(DESTDIR)$(MANDIR)/man1/qln.1"
	$(INSTALL) -m 644 completion/qln.bash "$(DESTDIR)$(BASHCOMPDIR)/qln"

uninstall:
	rm -f "$(DESTDIR)$(BINDIR)/qln" "$(DESTDIR)$(MANDIR)/man1/qln.1" \
		"$(DESTDIR)$(BASHCOMPDIR)/qln"

deb: qln
	@packaging/make-deb "$(BUILD)" "$(BUILD)"

# Wherever this file is included, `make` alone still builds qln.
ifeq ($(.DEFAULT_GOAL),install)
.DEFAULT_GOAL :=
endif
