// A button that shows it is busy while its action runs.

export async function withButtonProgress(button, promise, label = 'Working…') {
  const text = button.textContent;
  const disabled = button.disabled;
  button.disabled = true;
  button.textContent = label;
  button.classList.add('is-progress');
  try {
    return await promise;
  } finally {
    button.classList.remove('is-progress');
    button.textContent = text;
    button.disabled = disabled;
  }
}
