// The login page: sends the password and goes on to the live page.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  const form = document.getElementById('login-form');
  const message = document.getElementById('login-message');
  const button = document.getElementById('login-button');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    button.disabled = true;
    message.textContent = '';
    try {
      const response = await fetch('/api/login', {
        method: 'POST',
        credentials: 'same-origin',
        headers: {'Content-Type': 'application/x-www-form-urlencoded'},
        body: new URLSearchParams({password: document.getElementById('password').value}),
      });
      if (response.ok) {
        window.location.assign('/');
        return;
      }
      if (response.status === 429) {
        const wait = parseInt(response.headers.get('Retry-After') || '30', 10);
        message.textContent = '尝试次数太多，请 ' + wait + ' 秒后再试';
      } else if (response.status === 401) {
        message.textContent = '密码不对';
      } else {
        message.textContent = '登录失败（' + response.status + '）';
      }
    } catch (err) {
      message.textContent = '连不上监视程序';
    } finally {
      button.disabled = false;
    }
  });
});
