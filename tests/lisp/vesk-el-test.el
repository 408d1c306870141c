;;; vesk-el-test.el --- The vesk.el package in a batch Emacs  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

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
;; Loading the package and its module, availability and its reasons,
;; the call contract on handles that are no live surfaces, and the
;; checks constructors make before anything is created.

;;; Code:

(require 'ert)
(require 'bytecomp)
(require 'cl-lib)
(require 'vesk)

(defun vesk-el-test--emacs (&rest args)
  "Run a batch Emacs with ARGS; answer (STATUS . OUTPUT)."
  (with-temp-buffer
    (cons (apply #'call-process (expand-file-name invocation-name invocation-directory)
                 nil t nil "--batch" "-Q" args)
          (buffer-string))))

(ert-deftest vesk-el-test-loads-the-module ()
  "Requiring vesk loads vesk-core and offers its providers."
  (should (featurep 'vesk-core))
  (should (equal (cl-subseq (vesk-providers) 0 2) '(pixels vesk-2d)))
  (should (eq (plist-get (vesk-platform-info) :display) 'x))
  (let ((size (vesk-measure-text "Hello" 13)))
    (should (vectorp size))
    (should (> (aref size 0) 0))))

(ert-deftest vesk-el-test-event-channel-reads-at-once ()
  "The event channel is made without adaptive read buffering.
Every wake is one short read, after which Emacs would otherwise leave
the channel unread for a while and hold back the next events."
  (let ((adaptive 'unset))
    (cl-letf* ((make (symbol-function 'make-pipe-process))
               ((symbol-function 'make-pipe-process)
                (lambda (&rest args)
                  (setq adaptive process-adaptive-read-buffering)
                  (apply make args))))
      (let ((process-adaptive-read-buffering t))
        (unwind-protect
            (progn
              (vesk--close-channel)
              (should (vesk--ensure-channel))
              (should-not adaptive))
          (vesk--close-channel))))))

(ert-deftest vesk-el-test-unavailable-in-batch ()
  "A batch Emacs has only a terminal frame: no surfaces, and the reason why."
  (should-not (vesk-available-p))
  (should (string-match-p "terminal" (vesk-unavailable-reason)))
  (setq vesk-last-error nil)
  (let ((before (buffer-string)))
    (with-temp-buffer
      (should-not (vesk-buffer-surface "pixels"))
      (should (equal vesk-last-error (vesk-unavailable-reason)))
      (should-not (vesk-insert-surface "pixels" 10 10))
      ;; Nothing is inserted for a surface that could not be made.
      (should (equal (buffer-string) before))
      (should-not (vesk-frame-surface 'pixels 0 0 10 10)))
    (should-not (vesk-surfaces))))

(ert-deftest vesk-el-test-call-on-dead-handles ()
  "A call through nil or a foreign handle answers nil and says why."
  (dolist (handle (list nil (vesk--native-abi-handle)))
    (setq vesk-last-error nil)
    (should-not (vesk-call handle 'present "" 0 0 1))
    (should (stringp vesk-last-error))
    (should-not (vesk-invalidate handle))
    (should (eql (vesk-surface-frames handle) 0))
    (should-not (vesk-grab handle 4 4))
    (should-not (vesk-snapshot-tiff handle 4 4))
    (should-not (vesk-set-cursor handle 'hand))
    (should-not (vesk-set-provider handle "pixels"))))

(ert-deftest vesk-el-test-argument-checks ()
  "Arguments of the wrong kind are refused before anything is made."
  (pcase-dolist (`(,type . ,call)
                 `((wrong-type-argument . ,(lambda () (vesk-call "surface" 'present)))
                   (wrong-type-argument . ,(lambda () (vesk-call nil 42)))
                   (wrong-number-of-arguments
                    . ,(lambda () (apply #'vesk-call nil 'm (make-list 17 0))))
                   (wrong-type-argument . ,(lambda () (vesk-surface-handle 7)))
                   (wrong-type-argument . ,(lambda () (vesk-buffer-surface 42)))
                   (error . ,(lambda () (vesk-buffer-surface "pixels" :colour "red")))
                   (wrong-type-argument
                    . ,(lambda () (vesk-buffer-surface "pixels" :background "no such colour")))
                   (wrong-type-argument
                    . ,(lambda () (vesk-buffer-surface "pixels" :holes '((1 2 3)))))
                   (wrong-type-argument
                    . ,(lambda () (vesk-buffer-surface "pixels" :corner-radius -1)))
                   (wrong-type-argument . ,(lambda () (vesk-insert-surface "pixels" 0 10)))
                   (wrong-type-argument . ,(lambda () (vesk-insert-surface "pixels" 10 1.5)))
                   (wrong-type-argument . ,(lambda () (vesk-measure-text 'hello)))))
    (should-error (funcall call) :type type)))

(ert-deftest vesk-el-test-without-the-module ()
  "Without the module vesk still loads, says how to build it, and refuses to
make surfaces with a clear error."
  (let* ((dir (make-temp-file "vesk-el-nomodule" t))
         (lisp (expand-file-name "pkg/lisp" dir)))
    (unwind-protect
        (progn
          (make-directory lisp t)
          (copy-file (locate-library "vesk.el" t) (file-name-as-directory lisp))
          (let ((run (vesk-el-test--emacs
                      "-L" lisp "--eval"
                      (prin1-to-string
                       '(progn
                          (require 'vesk)
                          (princ (format "%S\n" (list (featurep 'vesk-core) (vesk-available-p)
                                                      (vesk-call nil 'm) vesk-last-error)))
                          (princ (concat (vesk-unavailable-reason) "\n"))
                          (condition-case err (vesk-buffer-surface "pixels")
                            (vesk-module-missing (princ (format "%S\n" (car err))))))))))
            (should (eql (car run) 0))
            (should (string-match-p "^(nil nil nil \"Surface is not live\")$" (cdr run)))
            (should (string-match-p "vesk-build-module" (cdr run)))
            (should (string-match-p "^vesk-module-missing$" (cdr run)))))
      (delete-directory dir t))))

(defun vesk-el-test--package (dir)
  "Lay out a package in DIR: the sources' CMakeLists.txt and lisp/vesk.el.
Answer the lisp directory."
  (let ((lisp (expand-file-name "pkg/lisp/" dir)))
    (make-directory lisp t)
    (copy-file (locate-library "vesk.el" t) lisp)
    (write-region "" nil (expand-file-name "pkg/CMakeLists.txt" dir))
    lisp))

(defun vesk-el-test--script (file text)
  "Write the shell script TEXT to FILE and make it executable."
  (write-region (concat "#!/bin/sh\n" text) nil file)
  (set-file-modes file #o755))

(ert-deftest vesk-el-test-build-module ()
  "`vesk-build-module' configures and builds the module alone with CMake, puts
it in `vesk-module-directory' and loads it from there."
  (let* ((dir (make-temp-file "vesk-el-build" t))
         (lisp (vesk-el-test--package dir))
         (bin (expand-file-name "bin/" dir))
         (modules (expand-file-name "modules/" dir))
         (log (expand-file-name "cmake.log" dir)))
    (unwind-protect
        (progn
          (make-directory bin)
          ;; Stand-ins: the build "makes" the module by copying the real one;
          ;; every cmake call is logged.
          (vesk-el-test--script
           (expand-file-name "cmake" bin)
           (format "echo \"$@\" >> %s\ncase \"$1\" in\n  --build) cp %s \"$2/\" ;;\n  -E) exec %s \"$@\" ;;\n  *) mkdir -p \"$4\" ;;\nesac\n"
                   (shell-quote-argument log)
                   (shell-quote-argument (locate-library "vesk-core"))
                   (shell-quote-argument (executable-find "cmake"))))
          (vesk-el-test--script (expand-file-name "pkg-config" bin) "exit 0\n")
          (let* ((process-environment
                  (cons (concat "PATH=" bin path-separator (getenv "PATH"))
                        process-environment))
                 (run (vesk-el-test--emacs
                       "-L" lisp "--eval"
                       (prin1-to-string
                        `(progn
                           (setq vesk-module-directory ,modules)
                           (require 'vesk)
                           (let ((buffer (vesk-build-module)))
                             (while (get-buffer-process buffer)
                               (accept-process-output nil 0.1)))
                           (princ (format "loaded %S from %s\n" (featurep 'vesk-core)
                                          (vesk--module-file))))))))
            (should (eql (car run) 0))
            (should (string-match-p
                     (format "^loaded t from %svesk-core%s$" (regexp-quote modules)
                             module-file-suffix)
                     (cdr run)))
            (with-temp-buffer
              (insert-file-contents log)
              (should (re-search-forward "-DVESK_MODULE_ONLY=ON" nil t))
              (should (re-search-forward "^--build .* --target vesk-core$" nil t)))))
      (delete-directory dir t))))

(defmacro vesk-el-test--with-tools (absent pkg-absent &rest body)
  "Run BODY where the programs ABSENT and the pkg-config modules PKG-ABSENT
are missing and everything else is there."
  (declare (indent 2))
  `(let ((real-find (symbol-function 'executable-find)))
     (cl-letf (((symbol-function 'executable-find)
                (lambda (name &rest _)
                  (unless (member name ,absent) (or (funcall real-find name) name))))
               ((symbol-function 'vesk--cxx20-compiler-p)
                (lambda () (not (member "c++" ,absent))))
               ((symbol-function 'vesk--pkg-config-exists-p)
                (lambda (name) (not (member name ,pkg-absent)))))
       ,@body)))

(ert-deftest vesk-el-test-build-names-what-is-missing ()
  "The build's check names each missing tool and package with the command
that installs it on each system."
  (pcase-dolist (`(,absent ,pkg-absent ,names ,lines)
                 '((("cmake") ("egl")
                    ("cmake" "egl (pkg-config)")
                    ("Debian/Ubuntu: sudo apt install cmake libegl-dev"
                     "Fedora: sudo dnf install cmake libglvnd-devel"
                     "Arch: sudo pacman -S cmake libglvnd"
                     "MSYS2: pacman -S mingw-w64-ucrt-x86_64-cmake"))
                   (("c++") ("pangocairo" "pangoft2")
                    ("a C++20 compiler" "pangocairo (pkg-config)" "pangoft2 (pkg-config)")
                    ("Debian/Ubuntu: sudo apt install g++ libpango1.0-dev"
                     "Fedora: sudo dnf install gcc-c++ pango-devel"
                     "Arch: sudo pacman -S gcc pango"
                     "MSYS2: pacman -S mingw-w64-ucrt-x86_64-gcc"))
                   ;; Without pkg-config its modules are not asked about.
                   (("pkg-config") ("xcb")
                    ("pkg-config")
                    ("Debian/Ubuntu: sudo apt install pkg-config"
                     "Fedora: sudo dnf install pkgconf-pkg-config"
                     "Arch: sudo pacman -S pkgconf"))))
    (vesk-el-test--with-tools absent pkg-absent
      (let ((message (vesk--build-missing-message (vesk--build-missing))))
        (should (string-search (concat "missing here: " (mapconcat #'identity names ", ") ".")
                               message))
        (dolist (line lines)
          (should (string-match-p (concat "^  " (regexp-quote line) "$") message)))
        (should (= (1+ (length lines)) (cl-count ?\n message)))
        (let ((err (should-error (vesk-build-module) :type 'user-error)))
          (should (equal (cadr err) message))))))
  (vesk-el-test--with-tools nil nil
    (should-not (vesk--build-missing))))

(ert-deftest vesk-el-test-build-command-picks-the-generator ()
  "Ninja when there is one, Make otherwise; the module alone either way."
  (pcase-dolist (`(,absent ,generator) '((nil "Ninja") (("ninja") "Unix Makefiles")))
    (vesk-el-test--with-tools absent nil
      (let ((command (vesk--build-command "/src")))
        (should (string-search (concat "-G " (shell-quote-argument generator)) command))
        (should (string-search "VESK_MODULE_ONLY" command))
        (should (string-search "--target vesk-core" command))))))

(ert-deftest vesk-el-test-build-on-windows ()
  "On Windows the build needs MSYS2's CMake, compiler and Ninja and the
module header, names MSYS2's packages alone, and builds vesk-core.dll
with Ninja against the header of the Emacs it runs in."
  (let* ((dir (file-name-as-directory (make-temp-file "vesk-el-w32" t)))
         (invocation-directory (expand-file-name "emacs/bin/" dir))
         (include (expand-file-name "emacs/include" dir))
         (absent nil))
    (cl-letf (((symbol-function 'executable-find)
               (lambda (name &rest _)
                 (unless (member name absent) (concat "c:/msys64/ucrt64/bin/" name))))
              ((symbol-function 'vesk--cxx20-compiler-p)
               (lambda () (not (member "c++" absent))))
              ((symbol-function 'vesk--pkg-config-exists-p) #'ignore)
              ;; The quoting cmd.exe wants, as Emacs on Windows picks it.
              ((symbol-function 'w32-shell-dos-semantics) (lambda () t)))
      (cl-flet ((on-windows (fn) (let ((system-type 'windows-nt)
                                       (module-file-suffix ".dll"))
                                   (funcall fn))))
        (unwind-protect
            (progn
              (make-directory include t)
              (pcase-dolist (`(,gone ,header ,names ,packages)
                             '((("ninja" "pkg-config") t "ninja" "mingw-w64-ucrt-x86_64-ninja")
                               (("cmake" "c++") t "cmake, a C++20 compiler"
                                "mingw-w64-ucrt-x86_64-cmake mingw-w64-ucrt-x86_64-gcc")
                               (nil nil "emacs-module.h" "mingw-w64-ucrt-x86_64-emacs")))
                (setq absent gone)
                (if header
                    (write-region "" nil (expand-file-name "emacs-module.h" include))
                  (delete-file (expand-file-name "emacs-module.h" include)))
                (let ((message (on-windows (lambda ()
                                             (vesk--build-missing-message
                                              (vesk--build-missing))))))
                  (should (string-search (concat "missing here: " names ".") message))
                  (should (string-match-p
                           (concat "^  MSYS2: pacman -S " (regexp-quote packages) "$") message))
                  (should-not (string-search "apt install" message))
                  (should (string-search "`exec-path'" message))))
              (setq absent nil)
              (write-region "" nil (expand-file-name "emacs-module.h" include))
              (should-not (on-windows #'vesk--build-missing))
              ;; Windows cannot replace a loaded module, but it can rename it.
              (let* ((vesk-module-directory dir)
                     (target (expand-file-name "vesk-core.dll" dir))
                     (aside `("cmake" "-E" "rm" "-f" ,(concat target ".old") "&&"
                              "cmake" "-E" "rename" ,target ,(concat target ".old"))))
                (dolist (loaded '(nil t))
                  (when loaded (write-region "" nil target))
                  (let ((command (on-windows (lambda () (vesk--build-command "/src/"))))
                        (quote (lambda (args)
                                 (on-windows (lambda ()
                                               (replace-regexp-in-string
                                                (regexp-quote (shell-quote-argument "&&")) "&&"
                                                (mapconcat #'shell-quote-argument args " ")))))))
                    (dolist (args `(("-G" "Ninja")
                                    (,(concat "-DVESK_HOST_EMACS_HEADER_DIR=" include))
                                    ("/src/build-module/vesk-core.dll")
                                    ("&&" "cmake" "-E" "rename" ,(concat target ".new") ,target)))
                      (should (string-search (funcall quote args) command)))
                    (should (eq (and (string-search (funcall quote aside) command) t)
                                loaded))))))
          (delete-directory dir t))))))

(ert-deftest vesk-el-test-finds-the-module-file ()
  "The module is found under this system's module suffix, .so or .dll."
  (let ((dir (file-name-as-directory (make-temp-file "vesk-el-suffix" t))))
    (unwind-protect
        (dolist (suffix '(".so" ".dll"))
          (let ((module-file-suffix suffix)
                (vesk-module-directory dir)
                (file (expand-file-name (concat "vesk-core" suffix) dir)))
            (write-region "" nil file)
            (should (equal (vesk--module-file) file))
            (delete-file file)))
      (delete-directory dir t))))

(ert-deftest vesk-el-test-finds-the-sources ()
  "The sources are found beside vesk.el or one level up, else not at all."
  (let ((dir (file-name-as-directory (make-temp-file "vesk-el-root" t))))
    (unwind-protect
        (pcase-dolist (`(,cmakelists ,root)
                       '(("CMakeLists.txt" "") ("lisp/CMakeLists.txt" "lisp/") (nil nil)))
          (let ((vesk--directory (expand-file-name "lisp/" dir)))
            (make-directory vesk--directory t)
            (dolist (file (directory-files-recursively dir "CMakeLists"))
              (delete-file file))
            (when cmakelists
              (write-region "" nil (expand-file-name cmakelists dir)))
            (should (equal (vesk--root)
                           (and root (file-name-as-directory (expand-file-name root dir)))))))
      (delete-directory dir t))))

(ert-deftest vesk-el-test-finds-the-sources-through-links ()
  "A build directory of links into a clone, as straight and elpaca make,
leads back to the clone's sources, whether it links the sources or only
the Lisp files; the module still goes beside the linked vesk.el."
  (let ((dir (file-name-as-directory (make-temp-file "vesk-el-linked" t))))
    (unwind-protect
        (let* ((clone (expand-file-name "repos/vesk/" dir))
               (build (expand-file-name "build/vesk/" dir)))
          (make-directory (expand-file-name "lisp" clone) t)
          (make-directory build t)
          (write-region "" nil (expand-file-name "CMakeLists.txt" clone))
          (write-region "" nil (expand-file-name "lisp/vesk.el" clone))
          (make-symbolic-link (expand-file-name "lisp/vesk.el" clone)
                              (expand-file-name "vesk.el" build))
          (let ((vesk--directory build)
                (vesk-module-directory nil))
            (should (equal (vesk--root) clone))
            (should (equal (vesk--module-target-directory) build))
            (make-symbolic-link (expand-file-name "CMakeLists.txt" clone)
                                (expand-file-name "CMakeLists.txt" build))
            (should (equal (vesk--root) build))))
      (delete-directory dir t))))

(ert-deftest vesk-el-test-offers-to-build-at-first-use ()
  "Without a module, the first use in an interactive session offers a
build, once; loading, batch sessions and a declined offer answer with
the reason."
  (pcase-dolist (`(,interactive ,loading ,answer ,asked ,built)
                 '((t nil nil 1 0) (t nil t 1 1) (t t t 0 0) (nil nil t 0 0)))
    (let ((noninteractive (not interactive))
          (load-in-progress loading)
          (vesk--build-offered nil)
          (vesk-offer-to-build-module t)
          (vesk--module-error "vesk-core is not there")
          (asks 0) (builds 0))
      (cl-letf (((symbol-function 'vesk--load-module) #'ignore)
                ((symbol-function 'vesk--root) (lambda () "/src/"))
                ((symbol-function 'y-or-n-p) (lambda (_) (cl-incf asks) answer))
                ((symbol-function 'vesk-build-module) (lambda () (cl-incf builds))))
        (dotimes (_ 2)
          (should (string-match-p (if (= built 1) "being built\\|not there" "not there")
                                  (cadr (should-error (vesk--require-module)
                                                      :type 'vesk-module-missing)))))
        (should (equal (list asks builds) (list asked built)))))))

(ert-deftest vesk-el-test-stale-module ()
  "A module whose build version is not vesk.el's is found and named, with
the way to rebuild it."
  (pcase-dolist (`(,built ,reason)
                 `(("0.0.9+1234abc" "is version 0\\.0\\.9\\+1234abc but vesk\\.el is ")
                   (nil "is version unknown")
                   (,(concat vesk-version "+1234abc") "terminal")
                   (,vesk-version "terminal")))
    (cl-letf (((symbol-function 'vesk--native-build-version)
               (and built (lambda () built))))
      (should (string-match-p reason (vesk-unavailable-reason)))
      (unless (equal reason "terminal")
        (should (string-match-p "vesk-build-module" (vesk-unavailable-reason)))
        (should-not (vesk-providers))
        (should-error (vesk-frame-surface 'pixels 0 0 10 10)
                      :type 'vesk-module-missing))))
  (should (vesk-providers)))

(ert-deftest vesk-el-test-autoloads ()
  "The entry points and commands are autoloaded."
  (let ((dir (make-temp-file "vesk-el-autoloads" t)))
    (unwind-protect
        (let ((lisp (vesk-el-test--package dir)))
          (with-no-warnings
            (make-directory-autoloads lisp (expand-file-name "vesk-autoloads.el" lisp)))
          (with-temp-buffer
            (insert-file-contents (expand-file-name "vesk-autoloads.el" lisp))
            (dolist (name '(vesk-available-p vesk-unavailable-reason vesk-providers
                            vesk-abi-handle vesk-platform-info vesk-buffer-surface
                            vesk-insert-surface vesk-frame-surface vesk-build-module
                            vesk-report))
              (goto-char (point-min))
              (should (search-forward (format "(autoload '%s \"vesk\"" name) nil t)))))
      (delete-directory dir t))))

(ert-deftest vesk-el-test-report ()
  "`vesk-report' shows each item a bug report needs."
  (let ((vesk-last-error "A test failure"))
    (with-current-buffer (vesk-report)
      (dolist (item (list vesk-version (car (split-string (emacs-version) "\n"))
                          system-configuration-features "Window system: none"
                          (abbreviate-file-name (vesk--module-file))
                          (concat "Module version: " (vesk--native-build-version))
                          (format "%S" (vesk-platform-info)) "GPU renderer: "
                          (vesk-unavailable-reason) "Last error: A test failure"
                          (concat "Last native failure: "
                                  (or (vesk--native-last-failure) "none"))))
        (should (string-search item (buffer-string)))))))

(ert-deftest vesk-el-test-report-without-the-module ()
  "`vesk-report' works without the module and says why there is none."
  (let ((dir (make-temp-file "vesk-el-report" t)))
    (unwind-protect
        (let ((run (vesk-el-test--emacs
                    "-L" (vesk-el-test--package dir) "--eval"
                    (prin1-to-string
                     '(progn (require 'vesk)
                             (princ (with-current-buffer (vesk-report) (buffer-string))))))))
          (should (eql (car run) 0))
          (dolist (line '("^Module file: none found$" "^Module version: not loaded$"
                          "^Platform info: nil$"
                          "^Unavailable because: vesk-core.* M-x vesk-build-module$"
                          "^Last error: none$"))
            (should (string-match-p line (cdr run)))))
      (delete-directory dir t))))

(provide 'vesk-el-test)
;;; vesk-el-test.el ends here
