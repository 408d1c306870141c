;;; vesk.el --- GPU-drawn surfaces over the windows of a frame  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; Author: The vesk authors
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: multimedia, tools

;; This file is not part of GNU Emacs.

;; This program is free software: you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;; SPDX-License-Identifier: GPL-3.0-or-later

;;; Commentary:

;; vesk lays GPU-drawn surfaces over rectangles of an Emacs frame.  A
;; surface is a borderless child window of the frame with a render
;; thread of its own; a provider ("pixels", "vesk-2d", or one that
;; another native module registers) decides what it shows.  This file
;; is the face package authors use: it loads the native module
;; vesk-core, ties surfaces to buffers and windows and keeps them in
;; place, and hands input back as event property lists.
;;
;; Three kinds of surface:
;;
;; - `vesk-buffer-surface' fills the text area of the window showing a
;;   buffer and follows it through splits, resizes, buffer switches and
;;   window deletion.  It hides while no window of its frame shows the
;;   buffer.
;; - `vesk-insert-surface' reserves WIDTH x HEIGHT pixels at a buffer
;;   position, like an image, and follows scrolling and edits.  It hides
;;   while its place is scrolled out of view.
;; - `vesk-frame-surface' sits at explicit frame pixels.
;;
;; A surface belongs to one frame and dies with it, with its buffer, or
;; with `vesk-surface-destroy'.  When several windows of its frame show
;; its buffer, a buffer or inline surface shows in one of them: the
;; frame's selected window when that shows the buffer, else the window
;; it was already in, else the first one `get-buffer-window' finds.
;;
;; On Wayland (pure GTK) Emacs draws child frames (popups) into their
;; parent frame, under its surfaces: a surface hides while a shown child
;; frame overlaps it.
;;
;; Talking to the provider: `vesk-call' answers the value of a provider
;; method, or nil with the message in `vesk-last-error'.  Input: a
;; surface made with a HANDLER calls it with the surface and each event
;; property list, such as (:type pointer-down :x 12.0 :y 30.0 ...).
;;
;; Check `vesk-available-p' before making surfaces; it answers nil in a
;; terminal, on a frame neither on X, on Wayland (pure GTK) nor on
;; MS-Windows, or without the module, and `vesk-unavailable-reason' says why.
;;
;; For example, a red-and-blue pixels surface over the selected window
;; that reports clicks:
;;
;;   (let ((s (vesk-buffer-surface
;;             "pixels" :handler (lambda (_surface event)
;;                                 (when (eq (plist-get event :type) 'pointer-down)
;;                                   (message "click at %s, %s"
;;                                            (plist-get event :x)
;;                                            (plist-get event :y)))))))
;;     (vesk-call s 'present (unibyte-string 255 0 0 255 0 0 255 255) 2 1 1))

;;; Code:

(require 'cl-lib)
(require 'color)

(declare-function vesk--native-gpu-available-p "vesk-core" ())
(declare-function vesk--native-platform-info "vesk-core" ())
(declare-function vesk--native-build-version "vesk-core" ())
(declare-function vesk--native-last-failure "vesk-core" ())
(declare-function vesk--native-providers "vesk-core" ())
(declare-function vesk--native-abi-handle "vesk-core" ())
(declare-function vesk--native-set-event-channel "vesk-core" (process))
(declare-function vesk--native-surface-create "vesk-core" (provider &rest settings))
(declare-function vesk--native-surface-configure "vesk-core" (surface &rest args))
(declare-function vesk--native-surface-set-provider "vesk-core"
                  (surface provider &optional options))
(declare-function vesk--native-surface-call "vesk-core" (surface method &rest args))
(declare-function vesk--native-surface-invalidate "vesk-core" (surface))
(declare-function vesk--native-surface-poll-events "vesk-core" (surface))
(declare-function vesk--native-surface-grab-rgba "vesk-core" (surface width height))
(declare-function vesk--native-surface-snapshot-tiff "vesk-core" (surface width height))
(declare-function vesk--native-surface-frame-count "vesk-core" (surface))
(declare-function vesk--native-surface-scale "vesk-core" (surface))
(declare-function vesk--native-surface-set-cursor "vesk-core" (surface cursor))
(declare-function vesk--native-surface-snapshot-png "vesk-core" (surface width height))
(declare-function vesk--native-surface-destroy "vesk-core" (surface))
(declare-function vesk--native-measure-text "vesk-core"
                  (text size &optional font-stack flags))

(defgroup vesk nil
  "GPU-drawn surfaces over Emacs windows."
  :group 'multimedia
  :prefix "vesk-")

(defcustom vesk-offer-to-build-module t
  "Whether the first use of vesk without its module offers to build it.
The offer is made once, only in an interactive session."
  :type 'boolean)

(defcustom vesk-module-directory nil
  "Directory `vesk-build-module' puts the module in, looked in first.
Nil means the directory holding vesk.el."
  :type '(choice (const :tag "Beside vesk.el" nil) directory))

(defconst vesk-version "0.1.0"
  "Version of this vesk.el; the module it loads must be built from it.")

(defvar vesk-last-error nil
  "Message of the last failed `vesk-call' or surface constructor.
Nil before any failure; successful ones leave it as it is.")

;;;; The native module

(defconst vesk--directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "Directory holding vesk.el.")

(defvar vesk--module-error nil
  "Why the module could not be loaded, or nil.")

(define-error 'vesk-module-missing "The vesk-core module is not loaded")

(defun vesk--root ()
  "The directory holding the sources' CMakeLists.txt, or nil.
A source checkout has it one level above lisp/; a package manager may
have put it beside vesk.el, or linked vesk.el from its clone of the
sources (straight, elpaca), whose tree the link leads back to."
  (let ((linked (file-name-directory
                 (file-truename (expand-file-name "vesk.el" vesk--directory)))))
    (cl-find-if (lambda (dir) (file-exists-p (expand-file-name "CMakeLists.txt" dir)))
                (mapcar #'file-name-as-directory
                        (list vesk--directory (expand-file-name ".." vesk--directory)
                              linked (expand-file-name ".." linked))))))

(defun vesk--module-target-directory ()
  "Where `vesk-build-module' puts the module."
  (file-name-as-directory (expand-file-name (or vesk-module-directory vesk--directory))))

(defun vesk--module-file ()
  "The vesk-core module file to load, or nil when there is none.
In `vesk-module-directory' first, then next to vesk.el, then on
`load-path', then in the source tree's build/ (where scripts/build
writes it)."
  (when module-file-suffix
    (let ((name (concat "vesk-core" module-file-suffix))
          (root (vesk--root)))
      (cl-flet ((in (dir) (let ((file (and dir (expand-file-name name dir))))
                            (and file (file-exists-p file) file))))
        (or (in vesk-module-directory)
            (in vesk--directory)
            (locate-library name t)
            (in (and root (expand-file-name "build" root))))))))

(defun vesk--module-version ()
  "The build version the loaded module reports, or nil."
  (and (fboundp 'vesk--native-build-version) (vesk--native-build-version)))

(defun vesk--stale-module-reason ()
  "Why the loaded module does not go with this vesk.el, or nil.
The module's build version is the project version, then \"+\" and the
commit it was built from when known."
  (let ((built (vesk--module-version)))
    (unless (and built (equal (car (split-string built "+")) vesk-version))
      (format "The loaded vesk-core is version %s but vesk.el is %s; rebuild it \
with M-x vesk-build-module and restart Emacs"
              (or built "unknown (it is older than vesk.el)") vesk-version))))

(defun vesk--load-module ()
  "Load vesk-core unless it is loaded; answer non-nil when it is usable.
On failure, or when the module is stale, `vesk--module-error' says why."
  (setq vesk--module-error
        (if (featurep 'vesk-core)
            (vesk--stale-module-reason)
          (let ((file (vesk--module-file)))
            (cond
             ((not module-file-suffix)
              "This Emacs was built without dynamic module support")
             ((not file)
              (format "vesk-core%s is not in %s, on `load-path' or in a build \
directory; build it with M-x vesk-build-module"
                      module-file-suffix
                      (abbreviate-file-name (vesk--module-target-directory))))
             (t (condition-case err
                    (progn (module-load file)
                           (if (featurep 'vesk-core)
                               (vesk--stale-module-reason)
                             (format "%s did not provide vesk-core" file)))
                  (error (format "Loading %s failed: %s" file
                                 (error-message-string err)))))))))
  (null vesk--module-error))

(defvar vesk--build-offered nil
  "Whether this session has offered to build the module.")

(defun vesk--require-module ()
  "Signal `vesk-module-missing' unless the module is loaded.
The first time in an interactive session, offer to build it: at first
use rather than at load time, when a package manager may be loading
vesk in the middle of an install."
  (unless (vesk--load-module)
    (when (and (not noninteractive) (not load-in-progress) (not vesk--build-offered)
               vesk-offer-to-build-module (vesk--root))
      (setq vesk--build-offered t)
      (when (y-or-n-p (format "%s.  Build vesk-core now? " vesk--module-error))
        (vesk-build-module)
        (signal 'vesk-module-missing
                (list "vesk-core is being built in *vesk-build*; try again when it is done"))))
    (signal 'vesk-module-missing (list vesk--module-error))))

;;;; Building the module

(defconst vesk--build-requirements
  '((program "cmake" "cmake" "cmake" "cmake" "mingw-w64-ucrt-x86_64-cmake")
    (compiler "a C++20 compiler" "g++" "gcc-c++" "gcc" "mingw-w64-ucrt-x86_64-gcc")
    (program "ninja" nil nil nil "mingw-w64-ucrt-x86_64-ninja")
    (header "emacs-module.h" nil nil nil "mingw-w64-ucrt-x86_64-emacs")
    (program "pkg-config" "pkg-config" "pkgconf-pkg-config" "pkgconf" nil)
    (pkg "xcb" "libxcb1-dev" "libxcb-devel" "libxcb" nil)
    (pkg "xcb-shape" "libxcb-shape0-dev" "libxcb-devel" "libxcb" nil)
    (pkg "xcb-shm" "libxcb-shm0-dev" "libxcb-devel" "libxcb" nil)
    (pkg "xcb-xkb" "libxcb-xkb-dev" "libxcb-devel" "libxcb" nil)
    (pkg "xkbcommon" "libxkbcommon-dev" "libxkbcommon-devel" "libxkbcommon" nil)
    (pkg "xkbcommon-x11" "libxkbcommon-x11-dev" "libxkbcommon-x11-devel"
         "libxkbcommon-x11" nil)
    (pkg "egl" "libegl-dev" "libglvnd-devel" "libglvnd" nil)
    (pkg "opengl" "libopengl-dev" "libglvnd-devel" "libglvnd" nil)
    (pkg "wayland-client" "libwayland-dev" "wayland-devel" "wayland" nil)
    (pkg "wayland-scanner" "libwayland-dev" "wayland-devel" "wayland" nil)
    (pkg "wayland-protocols" "wayland-protocols" "wayland-protocols-devel"
         "wayland-protocols" nil)
    (pkg "pangocairo" "libpango1.0-dev" "pango-devel" "pango" nil)
    (pkg "pangoft2" "libpango1.0-dev" "pango-devel" "pango" nil)
    (pkg "fontconfig" "libfontconfig-dev" "fontconfig-devel" "fontconfig" nil)
    (pkg "gdk-pixbuf-2.0" "libgdk-pixbuf-2.0-dev" "gdk-pixbuf2-devel" "gdk-pixbuf2" nil)
    (pkg "libpng" "libpng-dev" "libpng-devel" "libpng" nil))
  "What building vesk-core needs: (KIND NAME DEBIAN FEDORA ARCH MSYS2).
KIND is `program' (found on `exec-path'), `compiler', `header' (the
module header, see `vesk--module-header-directory') or `pkg' (a
pkg-config module); the rest name the package holding it.  A system
needs the rows that name a package for it: Windows builds link only
system libraries and always use Ninja; elsewhere Make will do and the
system's Emacs has put the module header where CMake looks.")

(defconst vesk--install-commands
  '(("Debian/Ubuntu" . "sudo apt install")
    ("Fedora" . "sudo dnf install")
    ("Arch" . "sudo pacman -S")
    ("MSYS2" . "pacman -S"))
  "Install command of each system, in the order of the package columns.")

(defun vesk--cxx20-compiler-p ()
  "Answer non-nil when a C++ compiler on `exec-path' accepts C++20."
  (let ((compiler (cl-some #'executable-find
                           (delq nil (list (getenv "CXX") "c++" "g++" "clang++")))))
    (and compiler
         (eql 0 (call-process-region "" nil compiler nil nil nil
                                     "-std=c++20" "-x" "c++" "-fsyntax-only" "-")))))

(defun vesk--pkg-config-exists-p (name)
  "Answer non-nil when pkg-config knows the module NAME."
  (eql 0 (call-process "pkg-config" nil nil nil "--exists" name)))

(defun vesk--module-header-directory ()
  "The directory holding emacs-module.h for a Windows build, or nil.
The running Emacs's own include directory first, then that of the
MSYS2 prefix the build's CMake comes from."
  (let ((cmake (executable-find "cmake")))
    (cl-find-if (lambda (dir) (file-exists-p (expand-file-name "emacs-module.h" dir)))
                (mapcar (lambda (bin) (expand-file-name "../include" bin))
                        (delq nil (list invocation-directory
                                        (and cmake (file-name-directory cmake))))))))

(defun vesk--build-missing ()
  "Rows of `vesk--build-requirements' this system needs and lacks."
  (let* ((windows (eq system-type 'windows-nt))
         (pkg-config (and (not windows) (executable-find "pkg-config"))))
    (cl-remove-if
     (pcase-lambda (`(,kind ,name . ,packages))
       (or (not (if windows (nth 3 packages) (cl-some #'identity (butlast packages))))
           (pcase kind
             ('program (executable-find name))
             ('compiler (vesk--cxx20-compiler-p))
             ('header (vesk--module-header-directory))
             ;; Without pkg-config its modules cannot be asked about: naming
             ;; pkg-config alone says what to install first.
             ('pkg (or (not pkg-config) (vesk--pkg-config-exists-p name))))))
     vesk--build-requirements)))

(defun vesk--build-missing-message (missing)
  "Say what the rows MISSING are and how to install them on each system.
On Windows only MSYS2's way is named."
  (let ((windows (eq system-type 'windows-nt)))
    (concat
     (format "Building vesk-core needs what is missing here: %s.\nInstall it with:"
             (mapconcat (pcase-lambda (`(,kind ,name . ,_))
                          (if (eq kind 'pkg) (format "%s (pkg-config)" name) name))
                        missing ", "))
     (mapconcat #'identity
                (cl-loop for (system . command) in vesk--install-commands
                         for column from 2
                         for packages = (delete-dups
                                         (delq nil (mapcar (lambda (row) (nth column row))
                                                           missing)))
                         when (and packages (or (not windows) (equal system "MSYS2")))
                         collect (format "\n  %s: %s %s" system command
                                         (mapconcat #'identity packages " ")))
                "")
     (if windows
         "\nin MSYS2's UCRT64 shell, then put its ucrt64/bin directory on PATH and \
`exec-path' and start Emacs again."
       ""))))

(defun vesk--build-command (root)
  "The shell command that builds vesk-core from ROOT and installs it.
It builds the module alone, with Ninja when there is one (always on
Windows), then moves it into place under a temporary name so a loaded
copy is never overwritten in place."
  (let* ((build (expand-file-name "build-module" root))
         (name (concat "vesk-core" module-file-suffix))
         (target (expand-file-name name (vesk--module-target-directory)))
         (staged (concat target ".new"))
         (windows (eq system-type 'windows-nt))
         (generator (if (or windows (executable-find "ninja")) "Ninja" "Unix Makefiles"))
         (header (and windows (vesk--module-header-directory))))
    (mapconcat
     (lambda (args) (mapconcat #'shell-quote-argument args " "))
     `(("cmake" "-S" ,root "-B" ,build "-G" ,generator
        "-DCMAKE_BUILD_TYPE=Release" "-DVESK_MODULE_ONLY=ON"
        ,@(and header (list (concat "-DVESK_HOST_EMACS_HEADER_DIR=" header))))
       ("cmake" "--build" ,build "--target" "vesk-core")
       ("cmake" "-E" "make_directory" ,(file-name-directory target))
       ("cmake" "-E" "copy" ,(expand-file-name name build) ,staged)
       ;; Windows refuses to replace a loaded module but lets it be
       ;; renamed; what an earlier rebuild moved aside is free again
       ;; once Emacs has restarted.
       ,@(and windows (file-exists-p target)
              `(("cmake" "-E" "rm" "-f" ,(concat target ".old"))
                ("cmake" "-E" "rename" ,target ,(concat target ".old"))))
       ("cmake" "-E" "rename" ,staged ,target))
     " && ")))

(defun vesk--build-finished (_buffer status)
  "Load the module once a build ends with STATUS \"finished\"."
  (cond ((not (string-prefix-p "finished" status))
         (message "Building vesk-core failed; see the *vesk-build* buffer"))
        ((featurep 'vesk-core)
         (message "vesk-core rebuilt; restart Emacs to load the new one"))
        ((vesk--load-module) (message "vesk-core built and loaded"))
        (t (message "vesk-core built, but: %s" vesk--module-error))))

;;;###autoload
(defun vesk-build-module ()
  "Build the vesk-core module from the package's sources and load it.
Only the module is built, with CMake, into `vesk-module-directory' (by
default beside vesk.el).  What the build needs is checked first, and
what is missing is named with the command that installs it.  Answer the
*vesk-build* buffer."
  (interactive)
  (let ((root (vesk--root))
        (running (get-buffer "*vesk-build*")))
    (unless root
      (user-error "No CMakeLists.txt beside %s or one level up; build vesk-core \
with CMake and put vesk-core%s on `load-path'"
                  vesk--directory (or module-file-suffix "")))
    (unless module-file-suffix
      (user-error "This Emacs was built without dynamic module support"))
    (if (and running (get-buffer-process running))
        running
      (let ((missing (vesk--build-missing)))
        (when missing
          (user-error "%s" (vesk--build-missing-message missing))))
      (let* ((default-directory root)
             (buffer (compilation-start (vesk--build-command root) nil
                                        (lambda (_) "*vesk-build*"))))
        (with-current-buffer buffer
          (add-hook 'compilation-finish-functions #'vesk--build-finished nil t))
        buffer))))

;;;; Availability

(defconst vesk--window-systems
  '((x . "no X connection or no OpenGL")
    (pgtk . "not a Wayland display, no EGL on it, or no frame shown")
    (w32 . "no Direct3D 11 device, or no window of this Emacs"))
  "Window systems whose frames take surfaces, each with what it lacks.
The text says what was missing when that system's GPU platform
cannot start.")

(defun vesk--window-system (frame)
  "FRAME's window system when FRAME is live and surfaces can go over it."
  (and (frame-live-p frame)
       (car (assq (window-system frame) vesk--window-systems))))

;;;###autoload
(defun vesk-unavailable-reason (&optional frame)
  "Why surfaces cannot be made on FRAME, as a string; nil when they can.
FRAME defaults to the selected frame."
  (let* ((frame (or frame (selected-frame)))
         (system (and (frame-live-p frame) (window-system frame))))
    (cond ((not (vesk--load-module)) vesk--module-error)
          ((not (frame-live-p frame)) "The frame is not live")
          ((not system) "The frame is on a text terminal")
          ((not (vesk--window-system frame))
           (format (concat "The frame's window system is %s; "
                           "surfaces need X, Wayland or MS-Windows")
                   system))
          ((not (vesk--native-gpu-available-p))
           (format "The GPU platform is unavailable (%s)"
                   (alist-get system vesk--window-systems))))))

;;;###autoload
(defun vesk-available-p (&optional frame)
  "Answer t when surfaces can be made on FRAME (default: the selected one).
Nil on a terminal frame, on a frame that is neither on X, on Wayland
\(pure GTK) nor on MS-Windows, when the module cannot be loaded or when the GPU platform
cannot start; `vesk-unavailable-reason' says which."
  (null (vesk-unavailable-reason frame)))

;;;###autoload
(defun vesk-providers ()
  "Names of the registered providers, as symbols."
  (and (vesk--load-module) (vesk--native-providers)))

;;;###autoload
(defun vesk-abi-handle ()
  "The host API handle another native module registers its providers with.
The module reads it with its own `get_user_ptr' as a `vesk_host_api'
table (see include/vesk_abi.h); nil without the module."
  (and (vesk--load-module) (vesk--native-abi-handle)))

;;;###autoload
(defun vesk-platform-info ()
  "Answer a property list of platform capabilities; nil without the module.
Keys: :platform, :display, :gpu-api (`gnu/linux', `x' or `wayland',
and `opengl' from vesk-core.so; `windows-nt', `w32' and `d3d11' from
vesk-core.dll), :transparent, :region-mask, :gestures, :capture-keys,
:pipe-events and :gpu-renderer, the GPU and driver as a string once
the module has opened its device."
  (and (vesk--load-module) (vesk--native-platform-info)))

;;;###autoload
(defun vesk-report ()
  "Show in the *vesk-report* buffer what a bug report about vesk needs.
Emacs's version and build, the window system, the module's file and
version, `vesk-platform-info', the GPU renderer when the module reports
one, `vesk-unavailable-reason', `vesk-last-error' and the last native
failure (why the module last failed to make a device, window, render
thread, context or program).  Answer the buffer."
  (interactive)
  (let* ((reason (vesk-unavailable-reason))
         (info (vesk-platform-info))
         (items
          `(("vesk.el" . ,(format "%s in %s" vesk-version
                                  (abbreviate-file-name vesk--directory)))
            ("Emacs" . ,(emacs-version))
            ("Emacs features" . ,system-configuration-features)
            ("Window system" . ,(format "%s" (or window-system "none (text terminal)")))
            ("Module file" . ,(let ((file (vesk--module-file)))
                                (if file (abbreviate-file-name file) "none found")))
            ("Module version" . ,(or (vesk--module-version) "not loaded"))
            ("Platform info" . ,(format "%S" info))
            ("GPU renderer" . ,(or (plist-get info :gpu-renderer) "not reported"))
            ("Unavailable because" . ,(or reason "nothing: surfaces can be made"))
            ("Last error" . ,(or vesk-last-error "none"))
            ("Last native failure"
             . ,(or (and (fboundp 'vesk--native-last-failure) (vesk--native-last-failure))
                   "none")))))
    (with-current-buffer (get-buffer-create "*vesk-report*")
      (let ((inhibit-read-only t))
        (erase-buffer)
        (pcase-dolist (`(,label . ,value) items)
          (insert label ": " value "\n")))
      (special-mode)
      (goto-char (point-min))
      (pop-to-buffer (current-buffer)))))

;;;; Surfaces

(cl-defstruct (vesk-surface (:constructor vesk--make-surface)
                            (:conc-name vesk--surface-)
                            (:copier nil))
  "A surface laid over an Emacs frame."
  handle provider kind frame buffer overlay window handler
  place settings rect configured plist)

(defvar vesk--surfaces nil
  "Live surfaces, newest first.")

(defun vesk-surface-handle (surface)
  "The native handle of SURFACE, a vesk surface or a native handle.
Answer nil for a destroyed vesk surface or for nil."
  (cond ((vesk-surface-p surface) (vesk--surface-handle surface))
        ((or (null surface) (user-ptrp surface)) surface)
        (t (signal 'wrong-type-argument (list 'vesk-surface-p surface)))))

(defun vesk-call (surface method &rest args)
  "Call METHOD of SURFACE's provider with ARGS; answer its value.
SURFACE is a vesk surface or a native handle; METHOD a string or a
symbol; at most 16 ARGS.  On failure, or when SURFACE is dead, answer
nil and leave the message in `vesk-last-error'."
  (unless (or (stringp method) (symbolp method))
    (signal 'wrong-type-argument (list 'string-or-symbol-p method)))
  (when (> (length args) 16)
    (signal 'wrong-number-of-arguments (list 'vesk-call (+ 2 (length args)))))
  (let ((handle (vesk-surface-handle surface))
        (answer nil))
    (when (and handle (featurep 'vesk-core))
      (setq answer (apply #'vesk--native-surface-call handle method args)))
    (if (and (consp answer) (car answer))
        (cdr answer)
      (setq vesk-last-error (if (consp answer) (cdr answer) "Surface is not live"))
      nil)))

(defun vesk-invalidate (surface)
  "Ask SURFACE to draw again; answer t when it will."
  (let ((handle (vesk-surface-handle surface)))
    (and handle (featurep 'vesk-core)
         (vesk--native-surface-invalidate handle))))

(defun vesk-surface-live-p (surface)
  "Answer t when SURFACE is a vesk surface that was not destroyed."
  (and (vesk-surface-p surface) (vesk--surface-handle surface) t))

(defun vesk-surface-provider (surface)
  "Answer the name of the provider of SURFACE, a string."
  (vesk--surface-provider surface))

(defun vesk-surface-kind (surface)
  "What SURFACE is tied to: `buffer', `inline' or `frame'."
  (vesk--surface-kind surface))

(defun vesk-surface-buffer (surface)
  "The buffer of a buffer or inline SURFACE, else nil."
  (vesk--surface-buffer surface))

(defun vesk-surface-frame (surface)
  "The frame SURFACE lives on."
  (vesk--surface-frame surface))

(defun vesk-surface-window (surface)
  "Answer the window that SURFACE is over now, or nil while it is hidden."
  (and (vesk-surface-geometry surface) (vesk--surface-window surface)))

(defun vesk-surface-geometry (surface)
  "Answer the place of SURFACE, (X Y WIDTH HEIGHT) in frame pixels.
Nil while it is hidden.
The rectangle is the whole surface; the part outside its window's text
area is clipped away."
  (let ((rect (vesk--surface-rect surface)))
    (and rect (cl-subseq rect 0 4))))

(defun vesk-surface-handler (surface)
  "The function SURFACE hands its events to, or nil."
  (vesk--surface-handler surface))

(defun vesk-set-handler (surface handler)
  "Make HANDLER receive SURFACE's events; nil drops them.
HANDLER is called with SURFACE and an event property list, with the
surface's buffer current when it has one.  Pointer input is turned on
with a handler unless the surface was made with :input nil.

Every input event has these properties:
  :type       the kind of event, a symbol (below)
  :x :y       the pointer's place, in logical pixels from the surface's
              top-left corner (a logical pixel is a frame pixel)
  :dx :dy     wheel steps: :dy 1.0 a notch away from the user (up),
              -1.0 towards the user (down); :dx 1.0 to the right
  :code       the button (1 left, 2 middle, 3 right) of pointer-down and
              pointer-up; the hardware key code of key events
  :modifiers  the modifier keys held, as bits: 1 Shift, 2 Control, 4 Alt
  :phase      0
  :clicks     1 on pointer-down, else 0
Pointer events (all but key and resize events) also have:
  :frame-x :frame-y  the pointer's place in frame pixels
Types:
  `pointer-move', `pointer-down', `pointer-up'  the pointer moved, a
              button was pressed or released over the surface
  `wheel'     a wheel notch over the surface, at :x :y
  `pointer-enter', `pointer-leave'  the pointer came over the surface
              or went away
  `key-down', `key-up'  a key, while the surface holds the keyboard
              (made with :keys); these also have
     :key-name     the key symbol's name, the same on every window
                   system: \"a\", \"A\", \"exclam\", \"Escape\",
                   \"BackSpace\", \"Return\", \"Left\", \"F5\",
                   \"KP_Enter\", \"Control_L\"
     :char         the character the key stands for, when it has one
     :key          the text the key types, when it types any
     :description  the key with its modifiers as `key-description'
                   writes it (\"C-x\", \"M-<left>\", \"RET\"); absent for
                   keys Emacs makes no event of, such as Shift alone
  `resize'    the surface was placed at a new size or scale; also has
     :width :height  its size in logical pixels (floats)
     :scale          device pixels per logical pixel (see
                     `vesk-surface-scale')
  `pinch'     a gesture; no window system makes it yet
  `unknown'   anything else.
A provider's own events are (:type NAME :FIELD VALUE ...) instead.
Key-down events bound in `vesk-surface-keymap' run their command
instead of reaching HANDLER."
  (setf (vesk--surface-handler surface) handler)
  (when (and handler (not (plist-member (vesk--surface-settings surface) :input)))
    (vesk-surface-set surface :input t))
  (when handler (vesk--ensure-channel))
  handler)

(defun vesk-surface-scale (surface)
  "Device pixels per logical pixel of SURFACE, a float; nil until it is
placed or once it is dead.  Geometry given to providers is in logical
pixels, which are frame pixels."
  (let ((handle (vesk-surface-handle surface)))
    (and handle (featurep 'vesk-core) (vesk--native-surface-scale handle))))

(defun vesk-surface-get (surface property)
  "The value of PROPERTY stored on SURFACE with `vesk-surface-put'."
  (plist-get (vesk--surface-plist surface) property))

(defun vesk-surface-put (surface property value)
  "Store VALUE as PROPERTY on SURFACE, for the caller's own use."
  (setf (vesk--surface-plist surface)
        (plist-put (vesk--surface-plist surface) property value))
  value)

(defun vesk-surfaces (&optional where)
  "Live surfaces, newest first; only those of WHERE, a buffer or a frame."
  (cl-remove-if-not (lambda (s) (eq where (if (bufferp where) (vesk--surface-buffer s)
                                            (and where (vesk--surface-frame s)))))
                    vesk--surfaces))

;;;; Settings

(defconst vesk--setting-keys
  '(:transparent :corner-radius :input :keys :continuous :max-fps
    :background :holes)
  "Settings a surface keeps and applies each time it is placed.")

(defun vesk--named-color (name)
  "The 16-bit (R G B) of the colour NAME, or nil.
The X colour names come first, so that batch sessions, which map colour
names to the eight terminal colours, agree with graphical ones; a
graphical display may know names of its own."
  (let ((key (downcase (replace-regexp-in-string "[ \t]" "" name))))
    (or (cdr (assoc key color-name-rgb-alist))
        (and (display-graphic-p) (color-values name)))))

(defun vesk-color (spec)
  "The colour SPEC as a list (R G B A) of floats from 0 to 1, or nil.
SPEC is a colour name such as \"steel blue\", a hex string \"#rgb\",
\"#rrggbb\" or \"#rrggbbaa\" (the last two digits are the alpha), any
other form `color-values-from-color-spec' reads, or a list (R G B) or
\(R G B A) of numbers from 0 to 1."
  (cond
   ((and (proper-list-p spec) (memq (length spec) '(3 4))
         (cl-every (lambda (c) (and (numberp c) (<= 0 c 1))) spec))
    (mapcar #'float (if (cdddr spec) spec (append spec '(1)))))
   ((stringp spec)
    (let ((alpha 1.0))
      (when (string-match-p "\\`#[[:xdigit:]]\\{8\\}\\'" spec)
        (setq alpha (/ (string-to-number (substring spec 7) 16) 255.0)
              spec (substring spec 0 7)))
      (let ((values (or (color-values-from-color-spec spec)
                        (vesk--named-color spec))))
        (and values
             (append (mapcar (lambda (v) (/ v 65535.0)) values) (list alpha))))))))

(defun vesk--rgba (colour)
  "COLOUR as four floats (R G B A) from 0 to 1; nil is opaque black.
Signal `wrong-type-argument' for anything `vesk-color' does not read."
  (cond ((null colour) (list 0.0 0.0 0.0 1.0))
        ((vesk-color colour))
        (t (signal 'wrong-type-argument (list 'vesk-color colour)))))

(defun vesk--flag (value)
  "VALUE as the integer 1 or 0."
  (if value 1 0))

(defun vesk--check-settings (settings)
  "Check SETTINGS, a property list of `vesk--setting-keys'.
Answer them with the background as four floats."
  (cl-loop for (key value) on settings by #'cddr
           do (unless (memq key vesk--setting-keys)
                (signal 'wrong-type-argument (list 'vesk-setting-p key)))
           (when (and (memq key '(:corner-radius :max-fps)) value
                      (not (and (numberp value) (>= value 0))))
             (signal 'wrong-type-argument (list 'natnump value)))
           (when (and (eq key :holes)
                      (not (and (listp value)
                                (cl-every (lambda (h) (and (proper-list-p h) (= (length h) 4)
                                                           (cl-every #'numberp h)))
                                          value))))
             (signal 'wrong-type-argument (list 'vesk-holes-p value)))
           append (list key (if (eq key :background) (vesk--rgba value) value))))

(defun vesk-surface-set (surface &rest settings)
  "Change SETTINGS of SURFACE and apply them; answer SURFACE.
SETTINGS is a property list; the keys are those the constructors take:
:transparent, :corner-radius, :input, :keys, :continuous, :max-fps,
:background and :holes (see `vesk-buffer-surface')."
  (let ((all (vesk--surface-settings surface)))
    (setq settings (vesk--check-settings settings))
    (cl-loop for (key value) on settings by #'cddr
             do (setq all (plist-put all key value)))
    (setf (vesk--surface-settings surface) all))
  (vesk--place surface)
  surface)

;;;; Making and destroying surfaces

(defun vesk--frame-for (buffer frame)
  "FRAME when given, else the frame of a window showing BUFFER.
Without either, the selected frame."
  (or frame
      (and buffer (let ((w (get-buffer-window buffer t))) (and w (window-frame w))))
      (selected-frame)))

(defun vesk--create (provider kind frame settings &rest slots)
  "Make a surface of KIND showing PROVIDER on FRAME with SETTINGS.
SLOTS are more keyword arguments for the surface record.  Answer the
surface, or nil with the reason in `vesk-last-error'."
  (vesk--require-module)
  (unless (or (stringp provider) (symbolp provider))
    (signal 'wrong-type-argument (list 'string-or-symbol-p provider)))
  (let* ((name (if (symbolp provider) (symbol-name provider) provider))
         (handler (plist-get slots :handler))
         (options (plist-get settings :options))
         (settings (vesk--check-settings
                    (append (and handler (not (plist-member settings :input))
                                 (list :input t))
                            (vesk--strip settings '(:options)))))
         (reason (vesk-unavailable-reason frame))
         (bg (vesk--rgba (plist-get settings :background)))
         (handle (and (not reason)
                      (vesk--native-surface-create
                       name (plist-get settings :transparent) 1.0
                       (or (plist-get settings :corner-radius) 0) 0
                       (vesk--flag (plist-get settings :input))
                       (vesk--flag (plist-get settings :keys))
                       (vesk--flag (plist-get settings :continuous))
                       (or (plist-get settings :max-fps) 60)
                       (nth 0 bg) (nth 1 bg) (nth 2 bg) (nth 3 bg)
                       options))))
    (if (not handle)
        ;; The module says why it failed: when it refused the surface, and
        ;; when its GPU platform is what made the frame unfit.
        (let ((cause (and (or (not reason)
                              (and (vesk--window-system (or frame (selected-frame)))
                                   (not (vesk--native-gpu-available-p))))
                          (vesk--native-last-failure))))
          (setq vesk-last-error
                (cond ((and reason cause) (format "%s: %s" reason cause))
                      (reason)
                      (cause (format "Cannot make a surface of provider %s: %s" name cause))
                      (t (format "Cannot make a surface of provider %s" name))))
          nil)
      (let ((surface (apply #'vesk--make-surface :handle handle :provider name
                            :kind kind :frame frame :settings settings slots)))
        (push surface vesk--surfaces)
        (vesk--track t)
        (when handler (vesk--ensure-channel))
        surface))))

;;;###autoload
(cl-defun vesk-buffer-surface (provider &rest settings
                                        &key buffer frame handler
                                        transparent corner-radius input keys
                                        continuous max-fps background holes options)
  "Make a surface showing PROVIDER over the text area of BUFFER's window.
PROVIDER names the provider, a string or symbol such as \"pixels\" or
\"vesk-2d\".  BUFFER defaults to the current buffer; FRAME to the frame
of a window showing BUFFER, else the selected frame.  The surface
follows the window showing BUFFER on FRAME (see the Commentary for
which one, when several do) and hides while none does.  It dies with
BUFFER, with FRAME or with `vesk-surface-destroy'.

A surface may be made before its buffer is shown.  When no window of
FRAME shows BUFFER once the command or timer that made the surface is
done, a message says that it stays hidden until one does: made from a
timer without BUFFER, a surface easily lands on a buffer no one sees.

HANDLER, when non-nil, is called with the surface and each input event
property list (see `vesk-set-handler').

SETTINGS, keyword arguments:
  :transparent    non-nil: the background is see-through
  :corner-radius  radius of rounded corners, in frame pixels
  :input          non-nil: take pointer input (default: when HANDLER)
  :keys           non-nil: take the keyboard on a click and report keys;
                  Escape gives it back
  :continuous     non-nil: draw continuously, :max-fps times a second
  :max-fps        frame rate when continuous (default 60)
  :background     colour name, or (R G B) or (R G B A) floats 0..1
  :holes          list of (X Y WIDTH HEIGHT) rectangles, in pixels of
                  the surface, where Emacs shows through
  :options        string of options for the provider

Answer the surface, or nil with the reason in `vesk-last-error' when
none can be made; signal `vesk-module-missing' without the module."
  (ignore transparent corner-radius input keys continuous max-fps background
          holes options)
  (let* ((defaulted (null buffer))
         (buffer (window-normalize-buffer buffer))
         (surface (vesk--create provider 'buffer (vesk--frame-for buffer frame)
                                (vesk--strip settings '(:buffer :frame :handler))
                                :buffer buffer :handler handler)))
    (when surface
      (vesk--place surface)
      (unless (get-buffer-window buffer (vesk--surface-frame surface))
        (run-at-time 0 nil #'vesk--say-if-unshown surface defaulted)))
    surface))

(defun vesk--say-if-unshown (surface defaulted)
  "Say so when no window of its frame shows the buffer of SURFACE.
DEFAULTED non-nil: the buffer was the one current when SURFACE was made."
  (when (vesk-surface-live-p surface)
    (let ((buffer (vesk--surface-buffer surface))
          (frame (vesk--surface-frame surface)))
      (unless (get-buffer-window buffer frame)
        (message "vesk: the surface over buffer %s stays hidden until a window \
of frame %s shows that buffer%s"
                 (buffer-name buffer) (frame-parameter frame 'name)
                 (if defaulted " (it was the current buffer; :buffer chooses one)" ""))))))

;;;###autoload
(cl-defun vesk-insert-surface (provider width height &rest settings
                                        &key position buffer frame handler
                                        transparent corner-radius input keys
                                        continuous max-fps background holes options)
  "Insert a surface showing PROVIDER, WIDTH x HEIGHT pixels, in a buffer.
Like `insert-image', this inserts one space at POSITION (default point)
of BUFFER (default the current buffer) and reserves WIDTH x HEIGHT
pixels there with a display property; the surface sits on that space,
follows it through scrolling and edits, and hides while it is out of
view.  Deleting the space destroys the surface; destroying the surface
leaves the space as plain text.

FRAME, HANDLER and SETTINGS are those of `vesk-buffer-surface'.
Answer the surface, or nil with the reason in `vesk-last-error'."
  (ignore transparent corner-radius input keys continuous max-fps background
          holes options)
  (vesk--check-size width height)
  (let* ((buffer (window-normalize-buffer buffer))
         (surface (vesk--create provider 'inline (vesk--frame-for buffer frame)
                                (vesk--strip settings '(:position :buffer :frame :handler))
                                :buffer buffer :handler handler)))
    (when surface
      (with-current-buffer buffer
        (save-excursion
          (goto-char (or position (point)))
          ;; A read-only buffer refuses the space: take the surface back.
          (condition-case err (insert " ")
            (error (vesk-surface-destroy surface)
                   (signal (car err) (cdr err))))
          (let ((ov (make-overlay (1- (point)) (point) nil t nil)))
            (overlay-put ov 'evaporate t)
            (overlay-put ov 'vesk-surface surface)
            (setf (vesk--surface-overlay surface) ov)
            (vesk-surface-resize surface width height)))))
    surface))

;;;###autoload
(cl-defun vesk-frame-surface (provider x y width height &rest settings
                                       &key frame handler
                                       transparent corner-radius input keys
                                       continuous max-fps background holes options)
  "Make a surface showing PROVIDER at X, Y, WIDTH x HEIGHT frame pixels.
FRAME defaults to the selected frame.  HANDLER and SETTINGS are
those of `vesk-buffer-surface'; `vesk-surface-move' moves it.  Answer
the surface, or nil with the reason in `vesk-last-error'."
  (ignore transparent corner-radius input keys continuous max-fps background
          holes options)
  (vesk--check-rect x y width height)
  (let ((surface (vesk--create provider 'frame (or frame (selected-frame))
                               (vesk--strip settings '(:frame :handler))
                               :handler handler)))
    (when surface (vesk-surface-move surface x y width height))
    surface))

(defun vesk--strip (plist keys)
  "PLIST without the pairs whose key is in KEYS."
  (cl-loop for (k v) on plist by #'cddr unless (memq k keys) append (list k v)))

(defun vesk-surface-move (surface x y width height)
  "Place the frame SURFACE at X, Y, WIDTH x HEIGHT frame pixels.
X nil hides it."
  (unless (eq (vesk--surface-kind surface) 'frame)
    (error "Only frame surfaces move on request; this one follows its %s"
           (vesk--surface-kind surface)))
  (vesk--check-rect x y width height)
  (setf (vesk--surface-place surface) (and x (list x y width height)))
  (vesk--place surface))

(defun vesk--check-size (width height)
  "Signal unless WIDTH and HEIGHT are positive integers."
  (dolist (side (list width height))
    (unless (and (natnump side) (> side 0))
      (signal 'wrong-type-argument (list 'natnump side)))))

(defun vesk--check-rect (x y width height)
  "Signal unless X is nil or X, Y, WIDTH and HEIGHT are numbers."
  (unless (or (null x) (cl-every #'numberp (list x y width height)))
    (signal 'wrong-type-argument (list 'numberp (list x y width height)))))

(defun vesk-surface-resize (surface width height)
  "Reserve WIDTH x HEIGHT pixels for the inline SURFACE."
  (unless (eq (vesk--surface-kind surface) 'inline)
    (error "Only inline surfaces have a size of their own"))
  (vesk--check-size width height)
  (let ((ov (vesk--surface-overlay surface)))
    (when ov
      (overlay-put ov 'display `(space :width (,width) :height (,height))))
    (setf (vesk--surface-place surface) (list width height))
    (vesk--place surface)))

(defun vesk-surface-destroy (surface)
  "Destroy SURFACE: its window, render thread and provider state go.
Destroying a dead surface does nothing.  Answer t."
  (let ((handle (vesk--surface-handle surface))
        (ov (vesk--surface-overlay surface)))
    (setq vesk--surfaces (delq surface vesk--surfaces))
    (setf (vesk--surface-handle surface) nil
          (vesk--surface-rect surface) nil
          (vesk--surface-configured surface) nil
          (vesk--surface-overlay surface) nil)
    (when ov (delete-overlay ov))
    (when handle (vesk--native-surface-destroy handle))
    (unless vesk--surfaces (vesk--track nil))
    t))

(defun vesk-set-provider (surface provider &optional options)
  "Make SURFACE show PROVIDER (a name) with OPTIONS; answer t on success.
On failure answer nil; the surface may be left without provider
state, so that its calls fail."
  (let ((handle (vesk-surface-handle surface))
        (name (if (symbolp provider) (symbol-name provider) provider)))
    (unless (stringp name) (signal 'wrong-type-argument (list 'stringp provider)))
    (when (and handle (featurep 'vesk-core)
               (vesk--native-surface-set-provider handle name options))
      (when (vesk-surface-p surface) (setf (vesk--surface-provider surface) name))
      t)))

(defun vesk-surface-frames (surface)
  "How many frames SURFACE has presented; 0 when it is dead."
  (let ((handle (vesk-surface-handle surface)))
    (if (and handle (featurep 'vesk-core)) (vesk--native-surface-frame-count handle) 0)))

(defun vesk--capture-size (surface width height)
  "WIDTH and HEIGHT, or SURFACE's placed size, as a list of integers."
  (let ((geometry (and (vesk-surface-p surface) (vesk-surface-geometry surface))))
    (list (or width (max 1 (round (or (nth 2 geometry) 1))))
          (or height (max 1 (round (or (nth 3 geometry) 1)))))))

(defun vesk-grab (surface &optional width height)
  "SURFACE drawn at WIDTH x HEIGHT pixels, as RGBA bytes; nil on failure.
The size defaults to the surface's size in frame pixels; each side is
at most 4096.  The answer is a unibyte string, rows top to bottom."
  (let ((handle (vesk-surface-handle surface)))
    (and handle (featurep 'vesk-core)
         (apply #'vesk--native-surface-grab-rgba handle
                (vesk--capture-size surface width height)))))

(defun vesk-snapshot-tiff (surface &optional width height)
  "SURFACE drawn at WIDTH x HEIGHT pixels, as the bytes of a TIFF file.
The size is as for `vesk-grab'.  Answer nil on failure."
  (let ((handle (vesk-surface-handle surface)))
    (and handle (featurep 'vesk-core)
         (apply #'vesk--native-surface-snapshot-tiff handle
                (vesk--capture-size surface width height)))))

(defun vesk-snapshot-image (surface &rest props)
  "SURFACE drawn now, as an Emacs image holding a PNG file; nil on failure.
PROPS are image properties for `create-image', such as :ascent, :scale
or :margin, and :size (WIDTH HEIGHT), the pixels to draw SURFACE at:
by default its size in frame pixels, as for `vesk-grab'.  The image
shows in buffers, the mode line and Org like any other; its :data
property holds the PNG file's bytes, for writing to a file with
`write-region' and `coding-system-for-write' `binary'.  Alpha is kept:
a transparent surface gives a transparent image."
  (let ((size (plist-get props :size))
        (handle (vesk-surface-handle surface)))
    (when size (apply #'vesk--check-size size))
    (let ((png (and handle (featurep 'vesk-core)
                    (apply #'vesk--native-surface-snapshot-png handle
                           (vesk--capture-size surface (nth 0 size) (nth 1 size))))))
      (and png (apply #'create-image png 'png t (vesk--strip props '(:size)))))))

(defun vesk-set-cursor (surface cursor)
  "Show CURSOR over SURFACE; answer t, or nil when SURFACE is dead.
CURSOR is nil (arrow), `hand' or `pointer', `text' or `ibeam',
`ew-resize' or `hdrag', `ns-resize' or `vdrag', `move' or `grab'."
  (let ((handle (vesk-surface-handle surface)))
    (and handle (featurep 'vesk-core)
         (vesk--native-surface-set-cursor handle cursor))))

(defun vesk-measure-text (text &optional size font-stack flags)
  "Measure TEXT at SIZE pixels (default 13) with FONT-STACK and FLAGS.
FONT-STACK is a comma-separated list of families, nil for the default;
FLAGS an integer of style bits.  Answer a vector [WIDTH HEIGHT ASCENT
DESCENT] of floats, or nil."
  (unless (stringp text) (signal 'wrong-type-argument (list 'stringp text)))
  (and (vesk--load-module)
       (vesk--native-measure-text text (or size 13) font-stack flags)))

;;;; Placing surfaces

(defun vesk--pick-window (surface)
  "The window of SURFACE's frame it should show over, or nil."
  (let* ((frame (vesk--surface-frame surface))
         (buffer (vesk--surface-buffer surface))
         (selected (frame-selected-window frame))
         (current (vesk--surface-window surface)))
    (cond ((eq (window-buffer selected) buffer) selected)
          ((and (window-live-p current) (eq (window-frame current) frame)
                (eq (window-buffer current) buffer))
           current)
          (t (get-buffer-window buffer frame)))))

(defun vesk--inline-rect (surface window)
  "Answer the place (X Y) of the inline SURFACE's space in WINDOW.
X and Y count from the top-left of the text area; nil when the space is
out of view."
  (let* ((pos (overlay-start (vesk--surface-overlay surface)))
         (posn (posn-at-point pos window)))
    (when posn
      (pcase-let ((`(,x . ,y) (posn-x-y posn)))
        ;; A row cut by the window's top reports the top edge as its y,
        ;; and the part cut away separately.
        (when (zerop y)
          (setq y (- (or (nth 2 (pos-visible-in-window-p pos window t)) 0))))
        (list x y)))))

(defun vesk--rect (surface)
  "Answer the place of SURFACE: (X Y W H CLIP-X CLIP-Y CLIP-W CLIP-H).
Nil when it should hide."
  (let ((kind (vesk--surface-kind surface))
        (frame (vesk--surface-frame surface)))
    (when (eq (frame-visible-p frame) t)
      (if (eq kind 'frame)
          (let ((place (vesk--surface-place surface)))
            (and place (append place (list 0 0 0 0))))
        (let ((window (vesk--pick-window surface)))
          (setf (vesk--surface-window surface) window)
          (when window
            (pcase-let* ((`(,l ,top ,r ,b) (window-inside-pixel-edges window))
                         (clip (list l top (- r l) (- b top))))
              (if (eq kind 'buffer)
                  (append clip clip)
                (let ((at (vesk--inline-rect surface window)))
                  (and at (append (list (+ l (nth 0 at)) (+ top (nth 1 at)))
                                  (vesk--surface-place surface)
                                  clip)))))))))))

(defun vesk--shown-part (rect)
  "The part (X Y W H) of RECT, as `vesk--rect' answers it, that shows."
  (pcase-let ((`(,x ,y ,w ,h ,cx ,cy ,cw ,ch) rect))
    (if (> cw 0)
        (let ((l (max x cx)) (top (max y cy)))
          (list l top (- (min (+ x w) (+ cx cw)) l)
                (- (min (+ y h) (+ cy ch)) top)))
      (list x y w h))))

(defun vesk--child-frames ()
  "The shown child frames of pure-GTK frames: (PARENT X Y W H) each.
Such an Emacs draws child frames into their parent's own Wayland
surface, under every surface laid over it."
  (cl-loop for child in (frame-list)
           for parent = (frame-parent child)
           when (and parent (eq (window-system child) 'pgtk)
                     (eq (frame-visible-p child) t))
           collect (let ((at (frame-position child)))
                     (list parent (car at) (cdr at)
                           (frame-pixel-width child) (frame-pixel-height child)))))

(defun vesk--under-child-frame-p (frame rect)
  "Non-nil when a shown child frame of FRAME overlaps the surface at RECT.
Such a surface hides while the child frame shows (see
`vesk--child-frames')."
  (pcase-let ((`(,x ,y ,w ,h) (vesk--shown-part rect)))
    (and (> w 0) (> h 0)
         (cl-some (lambda (child)
                    (pcase-let ((`(,parent ,l ,top ,cw ,ch) child))
                      (and (eq parent frame)
                           (< l (+ x w)) (< x (+ l cw))
                           (< top (+ y h)) (< y (+ top ch)))))
                  (vesk--child-frames)))))

(defun vesk--configure-args (surface rect)
  "Arguments after the handle for configuring SURFACE at RECT (or hidden)."
  (let* ((frame (vesk--surface-frame surface))
         (settings (vesk--surface-settings surface))
         (visible (and rect t))
         (rect (or rect (make-list 8 0)))
         (x (nth 0 rect)) (y (nth 1 rect))
         ;; Holes count from the top-left of the part left after clipping.
         (dx (if (> (nth 6 rect) 0) (max 0 (- (nth 4 rect) x)) 0))
         (dy (if (> (nth 7 rect) 0) (max 0 (- (nth 5 rect) y)) 0)))
    (append (list (frame-parameter frame 'window-id) nil 0 0
                  (frame-pixel-width frame) (frame-pixel-height frame) nil)
            rect
            (list visible (plist-get settings :transparent) 1.0
                  (or (plist-get settings :corner-radius) 0) 0
                  (vesk--flag (plist-get settings :input))
                  (vesk--flag (plist-get settings :keys))
                  (vesk--flag (plist-get settings :continuous))
                  (or (plist-get settings :max-fps) 60))
            (or (plist-get settings :background) (vesk--rgba nil))
            (list (mapcar (lambda (h) (list (- (nth 0 h) dx) (- (nth 1 h) dy)
                                            (nth 2 h) (nth 3 h)))
                          (plist-get settings :holes))))))

(defun vesk--place (surface)
  "Place SURFACE where it belongs now, unless it is there already.
An inline surface whose space was deleted is destroyed."
  (when (vesk--surface-handle surface)
    (let ((ov (vesk--surface-overlay surface)))
      (if (or (not (frame-live-p (vesk--surface-frame surface)))
              (and (vesk--surface-buffer surface)
                   (not (buffer-live-p (vesk--surface-buffer surface))))
              (and ov (not (overlay-buffer ov)))
              (and (eq (vesk--surface-kind surface) 'inline) (not ov)))
          (vesk-surface-destroy surface)
        (let* ((frame (vesk--surface-frame surface))
               (rect (vesk--rect surface))
               (covered (and rect (vesk--under-child-frame-p frame rect)))
               (rect (and (not covered) rect))
               (args (vesk--configure-args surface rect)))
          (unless (and (eq (frame-visible-p frame) t) (not covered))
            (vesk--await-frame frame))
          (setf (vesk--surface-rect surface) rect)
          (unless (equal args (vesk--surface-configured surface))
            (setf (vesk--surface-configured surface) args)
            (apply #'vesk--native-surface-configure (vesk--surface-handle surface)
                   args)))))))

(defun vesk--update (&optional frame buffer)
  "Place the live surfaces, only those on FRAME and of BUFFER when given."
  (dolist (s (copy-sequence vesk--surfaces))
    (when (and (or (null frame) (eq frame (vesk--surface-frame s)))
               (or (null buffer) (eq buffer (vesk--surface-buffer s))))
      ;; Runs inside redisplay, where an error must go no further.
      (condition-case err
          (vesk--place s)
        (error (message "vesk: placing a surface: %s" (error-message-string err)))))))

;;;; Following Emacs

(defvar vesk--hidden-frames nil
  "Frames whose surfaces were hidden: the frame was not visible, or a
child frame showed over them.")

(defvar vesk--visibility-timer nil
  "Timer that looks at `vesk--hidden-frames' while there are any.")

(defun vesk--await-frame (frame)
  "Re-place the surfaces of FRAME, hidden now, once it shows again.
Emacs may show a frame again, or hide or delete a child frame over
its surfaces, without running any hook that places them, so such
frames are looked at until their surfaces show or the frame dies."
  (cl-pushnew frame vesk--hidden-frames)
  (unless vesk--visibility-timer
    (setq vesk--visibility-timer
          (run-with-timer 0.2 0.2 #'vesk--check-hidden-frames))))

(defun vesk--check-hidden-frames ()
  "Place the surfaces of the hidden frames that show again.
Surfaces still under a child frame wait on."
  (let ((frames vesk--hidden-frames))
    (setq vesk--hidden-frames nil)
    (dolist (frame frames)
      (when (and (frame-live-p frame) (vesk-surfaces frame))
        (if (eq (frame-visible-p frame) t)
            (vesk--update frame)
          (push frame vesk--hidden-frames)))))
  (unless vesk--hidden-frames (vesk--stop-awaiting)))

(defun vesk--stop-awaiting ()
  "Stop looking at hidden frames."
  (when vesk--visibility-timer (cancel-timer vesk--visibility-timer))
  (setq vesk--visibility-timer nil
        vesk--hidden-frames nil))

(defvar vesk--child-frames-seen nil
  "What `vesk--child-frames' answered at the last redisplay.")

(defun vesk--on-window (window &rest _)
  "Place the surfaces that may show over WINDOW.
Every surface is placed again when child frames showed, went or
moved: no hook tells of that."
  (let ((children (vesk--child-frames)))
    (if (equal children vesk--child-frames-seen)
        (when (window-live-p window)
          (vesk--update (window-frame window) (window-buffer window)))
      (setq vesk--child-frames-seen children)
      (vesk--update))))

(defun vesk--on-frame (&optional frame)
  "Place the surfaces of FRAME (default: the selected frame)."
  (vesk--update (if (framep frame) frame (selected-frame))))

(defun vesk--on-kill-buffer ()
  "Destroy the surfaces of the buffer being killed."
  (mapc #'vesk-surface-destroy (vesk-surfaces (current-buffer))))

(defun vesk--on-delete-frame (frame)
  "Destroy the surfaces on FRAME, which is being deleted."
  (mapc #'vesk-surface-destroy (vesk-surfaces frame)))

(defun vesk--shutdown ()
  "Destroy every surface and close the event channel, as Emacs exits.
No render thread may outlive Emacs."
  (mapc #'vesk-surface-destroy (vesk-surfaces))
  (vesk--close-channel))

(defconst vesk--hooks
  '((pre-redisplay-functions . vesk--on-window)
    (window-scroll-functions . vesk--on-window)
    (window-size-change-functions . vesk--on-frame)
    (window-buffer-change-functions . vesk--on-frame)
    (window-selection-change-functions . vesk--on-frame)
    (window-configuration-change-hook . vesk--on-frame)
    (kill-buffer-hook . vesk--on-kill-buffer)
    (delete-frame-functions . vesk--on-delete-frame))
  "Hooks that keep surfaces in place while any is live.
Redisplay of a window re-places the surfaces of its buffer, which
covers edits, scrolling and point motion; the window-change hooks
catch windows that changed buffer, size or selection or went away.")

(defun vesk--track (on)
  "Follow Emacs with `vesk--hooks' when ON, else stop."
  (pcase-dolist (`(,hook . ,fn) vesk--hooks)
    (if on (add-hook hook fn) (remove-hook hook fn)))
  (if on (add-hook 'kill-emacs-hook #'vesk--shutdown) (vesk--stop-awaiting)))

;;;; Events

(defvar vesk--event-process nil
  "The pipe process the module writes a byte to when events wait.")

(defvar-local vesk-surface-keymap nil
  "Keymap for the keys that reach this buffer's surfaces.
While a surface holds the keyboard (it was made with :keys and then
clicked), each key-down event whose key is bound here runs its command,
with the surface's buffer current, `vesk-last-event' bound to the event
and `vesk-event-surface' to the surface, instead of reaching the
surface's handler.  Keys are written as for any keymap: (kbd \"C-x\"),
(kbd \"M-<left>\"), (kbd \"<f5>\"), and prefix keys work: \"C-c z\" is
two keys in a row.  A function key that Emacs translates, such as
<return>, is also found under its translation (RET).  Keys bound
nowhere, key-up events and the rest go to the handler.  A frame
surface, which has no buffer, uses the global value.")

(defvar vesk-last-event nil
  "The event whose command `vesk-surface-keymap' runs now.")

(defvar vesk-event-surface nil
  "The surface whose key runs a command of `vesk-surface-keymap' now.")

(defvar vesk--key-prefixes (make-hash-table :test #'eq :weakness 'key)
  "The prefix keys each surface read so far, a vector.")

(defconst vesk--modifier-key-names
  (concat "\\`\\(?:\\(?:Shift\\|Control\\|Alt\\|Meta\\|Super\\|Hyper\\)_[LR]"
          "\\|Caps_Lock\\|Shift_Lock\\|Num_Lock\\|Scroll_Lock"
          "\\|ISO_Level[35]_Shift\\|Mode_switch\\)\\'")
  "Names of keys Emacs makes no event of.")

(defun vesk-key-event (event)
  "The Emacs input event of the key EVENT, as `read-event' would give it.
EVENT is a key-down or key-up event property list.  Answer nil for
other events and for keys Emacs makes no event of, such as Shift."
  (let ((name (plist-get event :key-name))
        (char (plist-get event :char))
        (mods (or (plist-get event :modifiers) 0)))
    (when (and (stringp name) (memq (plist-get event :type) '(key-down key-up))
               (not (string-match-p vesk--modifier-key-names name)))
      (let ((base (cond ((and char (not (string-prefix-p "KP_" name))) char)
                        ((equal name "ISO_Left_Tab") 'backtab)
                        (t (intern (downcase (subst-char-in-string ?_ ?- name)))))))
        ;; Shift is in the character already, as Emacs reads it.
        (event-convert-list
         (append (and (/= 0 (logand mods 2)) '(control))
                 (and (/= 0 (logand mods 4)) '(meta))
                 (and (/= 0 (logand mods 1)) (symbolp base) (not (eq base 'backtab))
                      '(shift))
                 (list base)))))))

(defun vesk--translated-key (key)
  "KEY as `local-function-key-map' translates it, or nil."
  (let ((to (lookup-key local-function-key-map (vector key))))
    (and (or (vectorp to) (stringp to)) (= (length to) 1) (aref to 0))))

(defun vesk--with-description (event)
  "EVENT with :description added when it is a key Emacs has an event for."
  (let ((key (and (memq (plist-get event :type) '(key-down key-up))
                  (vesk-key-event event))))
    (if key
        (append event (list :description
                            (key-description (vector (or (vesk--translated-key key)
                                                         key)))))
      event)))

(defun vesk--binding (map keys)
  "The binding of KEYS in MAP, looking the last key up translated too."
  (let ((binding (lookup-key map keys)))
    (if (and binding (not (numberp binding)))
        binding
      (let ((to (vesk--translated-key (aref keys (1- (length keys))))))
        (when to
          (setq binding (lookup-key map (vconcat (substring keys 0 -1) (vector to))))
          (and (not (numberp binding)) binding))))))

(defun vesk--run-key (surface event)
  "Run the command `vesk-surface-keymap' binds to the key EVENT of SURFACE.
Answer non-nil when the keymap took the key: it ran a command or
began a prefix."
  (let ((key (and vesk-surface-keymap (eq (plist-get event :type) 'key-down)
                  (vesk-key-event event))))
    (when key
      (let* ((keys (vconcat (gethash surface vesk--key-prefixes) (vector key)))
             (binding (vesk--binding vesk-surface-keymap keys)))
        (remhash surface vesk--key-prefixes)
        (cond ((keymapp binding) (puthash surface keys vesk--key-prefixes))
              ((commandp binding)
               (let ((vesk-last-event event)
                     (vesk-event-surface surface)
                     (last-command-event key))
                 (call-interactively binding))
               t))))))

(defun vesk--hand-over (surface handler event)
  "Give EVENT to the keymap or to HANDLER of SURFACE, in the current buffer."
  (setq event (vesk--with-description event))
  (unless (vesk--run-key surface event)
    (when handler (funcall handler surface event))))

(defun vesk--dispatch (surface)
  "Hand every event waiting on SURFACE to its keymap or its handler."
  (let (batch)
    ;; One byte announces any number of events; a poll hands over at most 64.
    (while (and (vesk--surface-handle surface)
                (setq batch (vesk--native-surface-poll-events
                             (vesk--surface-handle surface))))
      (dolist (event batch)
        (let ((handler (vesk--surface-handler surface))
              (buffer (vesk--surface-buffer surface)))
          (when (vesk--surface-handle surface)
            ;; Caught even under `debug-on-error': one failing handler
            ;; must not cost other surfaces their events.
            (condition-case err
                (if (buffer-live-p buffer)
                    (with-current-buffer buffer (vesk--hand-over surface handler event))
                  (vesk--hand-over surface handler event))
              (error (message "vesk: error in surface handler: %s"
                              (error-message-string err))))))))))

(defun vesk--event-filter (_process _output)
  "Poll every live surface and hand its events over."
  (mapc #'vesk--dispatch (reverse vesk--surfaces)))

(defun vesk--ensure-channel ()
  "Open the session's event channel unless it is open; answer non-nil if it is."
  (or (process-live-p vesk--event-process)
      ;; Each wake is a one-byte read, after which adaptive read
      ;; buffering (on by default) would leave the channel unread for
      ;; up to tens of milliseconds, holding back the events that follow.
      (let ((process (let ((process-adaptive-read-buffering nil))
                       (make-pipe-process :name "vesk-events" :noquery t
                                          :coding 'binary
                                          :filter #'vesk--event-filter
                                          :sentinel #'ignore))))
        (if (vesk--native-set-event-channel process)
            (setq vesk--event-process process)
          (delete-process process)
          nil))))

(defun vesk--close-channel ()
  "Drop the event channel and its process."
  (when (process-live-p vesk--event-process)
    (vesk--native-set-event-channel nil)
    (delete-process vesk--event-process))
  (setq vesk--event-process nil))

;;;; Loading

;; Load the module now when it is there; offering to build it waits for
;; the first use (see `vesk--require-module').
(vesk--load-module)

(provide 'vesk)
;;; vesk.el ends here
