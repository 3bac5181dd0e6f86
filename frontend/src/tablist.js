// Roving focus and arrow keys for tab lists that pages redraw on every select.

const movedByKeyboard = new Set();
const bound = new WeakMap();

export function bindTablist(key, container, tabs, activeIndex) {
  tabs.forEach(([element], index) => {
    element.tabIndex = index === activeIndex ? 0 : -1;
  });

  if (movedByKeyboard.has(key)) {
    movedByKeyboard.delete(key);
    tabs[activeIndex]?.[0].focus();
  }

  const previous = bound.get(container);
  if (previous) container.removeEventListener('keydown', previous);
  const onKeydown = (event) => {
    let target;
    switch (event.key) {
      case 'ArrowRight':
      case 'ArrowDown':
        target = activeIndex + 1;
        break;
      case 'ArrowLeft':
      case 'ArrowUp':
        target = activeIndex - 1;
        break;
      case 'Home':
        target = 0;
        break;
      case 'End':
        target = tabs.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    if (tabs.length < 2) return;
    const next = ((target % tabs.length) + tabs.length) % tabs.length;
    if (next === activeIndex) {
      tabs[activeIndex][0].focus();
      return;
    }
    movedByKeyboard.add(key);
    tabs[next][0].focus();
    tabs[next][1]();
  };
  bound.set(container, onKeydown);
  container.addEventListener('keydown', onKeydown);
}
