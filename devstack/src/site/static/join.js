// Opens the invite in the desktop app; the link on the page stays as the manual way.
const open = document.getElementById('open');
if (open && open.href) window.location.href = open.href;
